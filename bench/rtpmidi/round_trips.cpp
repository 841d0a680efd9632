// Note round trips: the worker and npm rtpmidi against the npm echo, and the floor through a
// plain UDP echo, each also cut where loopback carries it.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "mcu/mcu.h"
#include "worker_bench.h"

namespace bench {

using namespace std::chrono_literals;

namespace {

// Taken by value because sorting reorders it; at least one sample is needed. With 200 samples the
// sorted entries 100 and 198 (200 * 99 / 100) become the p50 and the p99.
Latency percentiles(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)], {}};
}

// Round trip parts gathered sample by sample.
struct PartTimes {
    std::vector<double> send, peer, receive;

    // Samples that could not be cut are skipped whole, so the three vectors keep equal lengths.
    void add(const std::optional<RoundTripParts>& parts) {
        if (!parts)
            return;
        send.push_back(parts->send_us);
        peer.push_back(parts->peer_us);
        receive.push_back(parts->receive_us);
    }
    [[nodiscard]] RoundTripParts medians() const {
        // One check covers all three vectors; median() cannot take an empty one.
        if (peer.empty())
            return {};
        return {median(send), median(peer), median(receive)};
    }
};

}  // namespace

Latency round_trips_worker(const Options& o, int gap_ms, int samples) {
    auto echo = echo_peer(o, 1, "echo");
    connect_surfaces(*echo, "rtt", 1);
    sleep_seconds(0.2);  // the echo of the connection query has come back by now
    WireTap wire;
    PartTimes parts;
    std::vector<double> micros;
    for (int i = 0; i < samples; ++i) {
        // The count is read before sending, so an echo that arrives before midi_after() starts to
        // wait is still noticed.
        const auto seen = g_app->midi_count();
        const auto start = Steady::now();
        // A true result means refusal. The note number wraps at 128 because a MIDI data byte holds
        // 0 to 127.
        if (mcu::send("rtt-0", {0x90, static_cast<std::uint8_t>(i % 128), 100}))
            fail("send refused");
        const auto back = g_app->midi_after(seen, 1s);
        if (!back)
            fail("no echo within a second");
        micros.push_back(std::chrono::duration<double, std::micro>(*back - start).count());
        // The total is measured in any case; only the split into parts depends on the tap being
        // open.
        if (wire.open())
            parts.add(cut_round_trip(wire.take(), kEchoDataPort, true, start, *back));
        // A gap of 0 sends the next note as soon as the previous echo is back.
        if (gap_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    disconnect_surfaces("rtt", 1);
    auto result = percentiles(micros);
    result.parts = parts.medians();
    return result;
}

Latency round_trips_npm(const Options& o, int gap_ms, int samples) {
    auto echo = echo_peer(o, 1, "echo");
    WireTap wire;
    auto client = npm(o, {"rtt", "5004", std::to_string(gap_ms), std::to_string(samples)});
    // The limit grows with the work: 200 samples with 10 ms gaps get 30000 + 200 * 30 = 36000 ms.
    const auto line = client->wait_line("p50_us", std::chrono::milliseconds(30000 + samples * (gap_ms + 20)));
    if (!line)
        fail("the npm round trips did not finish");
    Latency result;
    int missed = 0;
    std::sscanf(line->c_str(), "p50_us %lf p99_us %lf missed %d", &result.p50_us, &result.p99_us, &missed);
    if (missed > 0)
        std::printf("npm round trips, %d ms gaps: %d of %d echoes did not come back within a second\n",
                    gap_ms, missed, samples);
    // The client is another process and reports only its percentiles, so there are no start and
    // end times here to cut by: just the peer's part is filled in, and the other two keep their
    // defaults.
    if (wire.open()) {
        const auto peer = peer_times(wire.take(), kEchoDataPort);
        if (!peer.empty())
            result.parts.peer_us = median(peer);
    }
    return result;
}

// Follows the same steps as round_trips_worker, with FloorClient in place of the worker, so the
// two totals can be compared.
Latency round_trips_floor(int gap_ms, int samples, bool node_echo) {
    auto echo = floor_peer("echo", node_echo);
    auto client = floor_client();
    WireTap wire;
    PartTimes parts;
    std::vector<double> micros;
    for (int i = 0; i < samples; ++i) {
        const auto seen = client->received();
        const auto start = Steady::now();
        client->send({0x90, static_cast<std::uint8_t>(i % 128), 100});
        const auto back = client->received_after(seen, 1s);
        if (!back)
            fail("no plain UDP echo within a second");
        micros.push_back(std::chrono::duration<double, std::micro>(*back - start).count());
        // The false here, against true in the worker's call, goes with plain datagrams that have
        // no RTP-MIDI around them.
        if (wire.open())
            parts.add(cut_round_trip(wire.take(), kFloorPort, false, start, *back));
        if (gap_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    auto result = percentiles(micros);
    result.parts = parts.medians();
    return result;
}

}  // namespace bench
