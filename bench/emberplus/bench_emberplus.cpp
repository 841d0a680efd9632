// Figures for the Ember+ engine against node-emberplus serving trees of 5,001 and 50,001
// parameters. For each repetition one fresh provider serves, in turn,
//   - this engine through its plain C interface: from ember_connect to the first "connected"
//     report, then on as a surface would: a fader write made right after "connected" (timed until
//     the provider reports the change), the end of the drain (its "connected" report), and a
//     quiet spell of steady state (wake-ups and CPU of the worker thread);
//   - a pipelined raw consumer that keeps 32 GetDirectory requests in flight (the discovery floor;
//     it stops after as many requests as the engine sent);
//   - a raw consumer that sends the engine's number of Subscribes back to back on a fresh
//     connection and then reads for the same 1 s drain (the subscribe floor);
//   - node-emberplus's own consumer (getDirectory + expandAsync), then left idle for the same spell.
// Each repetition starts with one untimed engine run up to the end of its drain (the provider's
// JIT warms up, and it gives the floors their request and subscription counts); the order of the
// four timed consumers rotates with the repetition. Prints every run, then medians, the engine's
// peak memory growth, the ratios and the load average. "mapping" is the time from the walk's
// summary line to the channel list's line (identity detection, one pass, ran just before),
// "publish" from there to the connected report. Then BER/Glow/S101 decode throughput.
//   emberplus_bench [repetitions] [peers dir] [bench dir] [idle seconds]
#include <algorithm>
#include <cstdlib>
#include <string>

#include "bench_emberplus.h"

int main(int argc, char** argv) {
    using namespace emberplus_bench;
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string peers = argc > 2 ? argv[2] : EMBERPLUS_PEERS_DIR;
    const std::string bench = argc > 3 ? argv[3] : EMBERPLUS_BENCH_DIR;
    const int idle_s = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;
    // Engine runs happen in forked children (run_engine), so this process starts no engine thread.
    watch_engine();
    measure(500, repetitions, idle_s, peers, bench);
    measure(5000, repetitions, idle_s, peers, bench);
    throughput();
    return 0;
}
