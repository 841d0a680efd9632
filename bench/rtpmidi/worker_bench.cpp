// Figures of the core's MIDI worker on loopback, through the module's own commands (connect, send,
// disconnect) and its "mcu:event" output, beside npm "rtpmidi" in the same run:
//   - idle CPU of the whole core process (the test bridge) with nothing connected, beside an idle
//     npm rtpmidi session, measured over the same window;
//   - CPU with 32 surfaces connected and idle, beside the npm process holding their 32 peers;
//   - note round trips against an npm echo peer with 10 ms gaps and back to back, beside an npm
//     session doing the same against the same echo;
//   - 10,000 messages/s, one per packet, to an npm peer that counts them: losses and sender CPU,
//     beside an npm session sending the same.
// The round trips and the message rate run a third time through a plain UDP echo, by a thread
// shaped like the worker (udp_floor.h): the floor that loopback and the thread hand-overs set on
// this machine, printed beside the worker with their ratio.
// Each round trip is also cut where loopback carries it (wire_tap.h): the call to the datagram on
// the wire, the echo, the answer on the wire to the event, for the worker and the floor alike.
// Each repetition runs every group (rotating which side goes first) and prints its figures with
// the floor's of the same repetition beside them, their ratios and the load average; the summary
// gives medians, each figure's spread over the repetitions and the medians of the repetitions'
// own ratios, so that a floor that moved between runs shows.
// Run inside a private network namespace (run.sh does): it binds the fixed ports 5004 and up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mcu/mcu.h"
#include "worker_bench.h"

using namespace bench;

namespace {

// Every row of the summary, filled repetition by repetition.
struct Rows {
    Row idle_core;
    Row idle_sessions;
    Row idle_worker{"  of which the worker thread", {}, {}, {}};
    Row gap50{"rtt_p50_us_10ms_gaps", {}, {}, {}};
    Row gap99{"rtt_p99_us_10ms_gaps", {}, {}, {}};
    Row b2b50{"rtt_p50_us_back_to_back", {}, {}, {}};
    Row b2b99{"rtt_p99_us_back_to_back", {}, {}, {}};
    Row gap50_node{"  udp floor through a node echo p50", {}, {}, {}};
    Row gap99_node{"  udp floor through a node echo p99", {}, {}, {}};
    Row b2b50_node{"  udp floor through a node echo p50", {}, {}, {}};
    Row b2b99_node{"  udp floor through a node echo p99", {}, {}, {}};
    Row lost{"rate_10000_lost_messages", {}, {}, {}};
    Row sender{"rate_10000_sender_cpu_percent", {}, {}, {}};
    Row sender_worker{"  of which the worker thread", {}, {}, {}};

    [[nodiscard]] std::vector<Row> in_order() const {
        return {idle_core, idle_sessions, idle_worker, gap50,      gap99, gap50_node, gap99_node,
                b2b50,     b2b99,         b2b50_node,  b2b99_node, lost,  sender,     sender_worker};
    }
};

Rows make_rows(const Options& o) {
    Rows rows;
    char label[64];
    std::snprintf(label, sizeof label, "idle_cpu_percent_core_process_%.0fs", o.idle_core_seconds);
    rows.idle_core.metric = label;
    std::snprintf(label, sizeof label, "idle_cpu_percent_%d_sessions_%.0fs", kSessions,
                  o.idle_sessions_seconds);
    rows.idle_sessions.metric = label;
    return rows;
}

bool wanted(const Options& o, const char* group) {
    return o.only.empty() || o.only == group;
}

// The worker and npm take turns at going first, repetition by repetition.
void in_turn(int r, const std::function<void()>& worker, const std::function<void()>& npm_side) {
    if (r % 2 == 1) {
        npm_side();
        worker();
    } else {
        worker();
        npm_side();
    }
}

// The floor takes each place in turn: first, between, last.
void in_turn(int r, const std::function<void()>& worker, const std::function<void()>& npm_side,
             const std::function<void()>& floor) {
    if (r % 3 == 0)
        floor();
    in_turn(r, worker, [&] {
        npm_side();
        if (r % 3 == 1)
            floor();
    });
    if (r % 3 == 2)
        floor();
}

void run_idle(const Options& o, int r, Rows& rows) {
    const auto core = idle_core(o);
    rows.idle_core.worker.push_back(core.cpu.worker);
    rows.idle_core.npm.push_back(core.cpu.npm);
    std::printf("rep %d idle core process %.4f%% (busiest threads: %s), idle npm session %.4f%%; load %.2f\n",
                r + 1, core.cpu.worker, core.busiest.c_str(), core.cpu.npm, load_now());
    const auto idle = idle_sessions(o);
    rows.idle_sessions.worker.push_back(idle.cpu.worker);
    rows.idle_sessions.npm.push_back(idle.cpu.npm);
    rows.idle_worker.worker.push_back(idle.worker_thread);
    std::printf(
        "rep %d %d idle sessions: bench process %.4f%% (worker thread %.4f%%), npm peers %.4f%%; load %.2f\n",
        r + 1, kSessions, idle.cpu.worker, idle.worker_thread, idle.cpu.npm, load_now());
}

void print_round_trips(int r, int gap, int samples, const Latency& w, const Latency& n, const Latency& f,
                       const Latency& node) {
    std::printf(
        "rep %d round trips, %d ms gaps, %d samples: worker p50 %.1f p99 %.1f us, npm p50 %.1f p99 "
        "%.1f us, udp floor p50 %.1f p99 %.1f us (through a node dgram echo p50 %.1f p99 %.1f us); "
        "w/n p50 %.2f p99 %.2f, w/f p50 %.2f p99 %.2f; load %.2f\n",
        r + 1, gap, samples, w.p50_us, w.p99_us, n.p50_us, n.p99_us, f.p50_us, f.p99_us, node.p50_us,
        node.p99_us, ratio(w.p50_us, n.p50_us), ratio(w.p99_us, n.p99_us), ratio(w.p50_us, f.p50_us),
        ratio(w.p99_us, f.p99_us), load_now());
    std::printf(
        "rep %d   parts (p50 us, on the wire): worker call to datagram %.1f, echo %.1f, datagram to "
        "event %.1f; udp floor %.1f, %.1f, %.1f; npm echo %.1f, so npm's own side %.1f\n",
        r + 1, w.parts.send_us, w.parts.peer_us, w.parts.receive_us, f.parts.send_us, f.parts.peer_us,
        f.parts.receive_us, n.parts.peer_us, n.p50_us - n.parts.peer_us);
    std::fflush(stdout);
}

void run_round_trips(const Options& o, int r, int gap, Rows& rows) {
    const int samples = gap > 0 ? o.gap_samples : o.back_to_back_samples;
    Latency w;
    Latency n;
    Latency f;
    Latency node;
    in_turn(
        r, [&] { w = round_trips_worker(o, gap, samples); }, [&] { n = round_trips_npm(o, gap, samples); },
        [&] {
            f = round_trips_floor(gap, samples, false);
            node = round_trips_floor(gap, samples, true);
        });
    (gap > 0 ? rows.gap50_node : rows.b2b50_node).floor.push_back(node.p50_us);
    (gap > 0 ? rows.gap99_node : rows.b2b99_node).floor.push_back(node.p99_us);
    Row& p50 = gap > 0 ? rows.gap50 : rows.b2b50;
    Row& p99 = gap > 0 ? rows.gap99 : rows.b2b99;
    p50.worker.push_back(w.p50_us);
    p50.npm.push_back(n.p50_us);
    p50.floor.push_back(f.p50_us);
    p99.worker.push_back(w.p99_us);
    p99.npm.push_back(n.p99_us);
    p99.floor.push_back(f.p99_us);
    print_round_trips(r, gap, samples, w, n, f, node);
}

void print_rates(int r, const Rate& w, const Rate& n, const Rate& f) {
    std::printf(
        "rep %d %d msg/s: worker sent %llu lost %llu (%llu of them dropped at the receiver's full "
        "socket), "
        "sender %.2f%% (worker thread %.2f%%, %.0f wake-ups/s; npm receiver %.2f%%); npm sent %llu lost "
        "%llu (%llu at the "
        "receiver's socket), sender %.2f%%\n",
        r + 1, kRate, static_cast<unsigned long long>(w.sent), static_cast<unsigned long long>(w.lost),
        static_cast<unsigned long long>(w.receiver_dropped), w.sender_cpu, w.worker_thread, w.worker_wakeups,
        w.receiver_cpu, static_cast<unsigned long long>(n.sent), static_cast<unsigned long long>(n.lost),
        static_cast<unsigned long long>(n.receiver_dropped), n.sender_cpu);
    std::printf(
        "rep %d %d msg/s udp floor: sent %llu lost %llu, sender %.2f%% (its thread %.2f%%, %.0f "
        "wake-ups/s); worker / floor: process %.2f, thread %.2f; load %.2f\n",
        r + 1, kRate, static_cast<unsigned long long>(f.sent), static_cast<unsigned long long>(f.lost),
        f.sender_cpu, f.worker_thread, f.worker_wakeups, ratio(w.sender_cpu, f.sender_cpu),
        ratio(w.worker_thread, f.worker_thread), load_now());
    std::fflush(stdout);
}

void run_rates(const Options& o, int r, Rows& rows) {
    Rate w;
    Rate n;
    Rate f;
    in_turn(
        r, [&] { w = rate_worker(o); }, [&] { n = rate_npm(o); }, [&] { f = rate_floor(o); });
    rows.lost.worker.push_back(static_cast<double>(w.lost));
    rows.lost.npm.push_back(static_cast<double>(n.lost));
    rows.lost.floor.push_back(static_cast<double>(f.lost));
    rows.sender.worker.push_back(w.sender_cpu);
    rows.sender.npm.push_back(n.sender_cpu);
    rows.sender.floor.push_back(f.sender_cpu);
    rows.sender_worker.worker.push_back(w.worker_thread);
    rows.sender_worker.floor.push_back(f.worker_thread);
    print_rates(r, w, n, f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--udp-echo") == 0)
        return bench::run_echo(std::atoi(argv[2]), std::strcmp(argv[3], "echo") == 0);
    const Options o = parse(argc, argv);
    g_app = std::make_shared<BenchApp>();
    mcu::start_session(g_app);
    Rows rows = make_rows(o);
    for (int r = 0; r < o.repetitions; ++r) {
        if (wanted(o, "idle"))
            run_idle(o, r, rows);
        if (wanted(o, "rtt")) {
            for (const int gap : {10, 0})
                run_round_trips(o, r, gap, rows);
        }
        if (wanted(o, "rate"))
            run_rates(o, r, rows);
    }
    print_summary(rows.in_order(), o.repetitions);
    mcu::shutdown();
    return 0;
}
