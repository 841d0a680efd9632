// Figures of the RTP-MIDI engine on loopback: note round-trip time, sustained
// messages per second for 1 and 32 sessions, and the CPU the poll thread uses
// while 32 sessions sit connected and idle. Prints "metric value" lines.
// Run inside a private network namespace (bench/rtpmidi/run.sh does).

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtpmidi/rtpmidi_ffi.h"
#include "rtpmidi/udp_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using rtpmidi::UdpSessionHost;

rtpmidi::SteadyClock g_clock;

// Two hosts in one process, joined over loopback. Neither advances by itself: sending aside,
// progress comes from calling read(). The handlers capture this, so a Pair must stay at its
// address, which is why the vectors hold it through unique_ptr.
struct Pair {
    std::unique_ptr<UdpSessionHost> a;
    std::unique_ptr<UdpSessionHost> b;
    std::uint64_t received_at_b = 0;
    std::uint64_t echoes_at_a = 0;
    bool echo = false;

    Pair(std::uint16_t port_a, std::uint16_t port_b)
        : a(std::make_unique<UdpSessionHost>("A", port_a, g_clock)),
          b(std::make_unique<UdpSessionHost>("B", port_b, g_clock)) {
        if (!a->begin() || !b->begin()) {
            std::fprintf(stderr, "cannot bind %u/%u\n", port_a, port_b);
            std::exit(1);
        }
        // The handler receives channel, note, velocity, but send_note_on takes note, velocity,
        // channel, hence the changed order. With echo off, notes are only counted.
        b->session().handlers().onNoteOn = [this](std::uint8_t c, std::uint8_t n, std::uint8_t v) {
            ++received_at_b;
            if (echo) {
                b->session().send_note_on(n, v, c, 0);
            }
        };
        a->session().handlers().onNoteOn = [this](std::uint8_t, std::uint8_t, std::uint8_t) {
            ++echoes_at_a;
        };
        // 0x7F000001 is 127.0.0.1. Only this side invites, and it does so after both handlers are
        // in place.
        a->session().send_invite({0x7F000001, port_b}, true);
    }
    void read() {
        (void)a->read();
        (void)b->read();
    }
    bool connected() { return a->session().connected_count() == 1 && b->session().connected_count() == 1; }
};

// Every pass reads all pairs, even those already connected, because a handshake needs both ends to
// be read repeatedly. After ten seconds without success the whole benchmark exits.
void connect_all(std::vector<std::unique_ptr<Pair>>& pairs) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool all = true;
        for (auto& p : pairs) {
            p->read();
            all = all && p->connected();
        }
        if (all)
            return;
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "pairs did not connect\n");
            std::exit(1);
        }
    }
}

void round_trip() {
    std::vector<std::unique_ptr<Pair>> pairs;
    pairs.push_back(std::make_unique<Pair>(6000, 6100));
    connect_all(pairs);
    auto& p = *pairs[0];
    p.echo = true;
    std::vector<double> micros;
    // Only one note is under way at a time, so each sample is a latency free of queueing behind
    // other notes.
    for (int i = 0; i < 2000; ++i) {
        const auto before = p.echoes_at_a;
        const auto start = Clock::now();
        p.a->session().send_note_on(60, 100, 1, 0);
        while (p.echoes_at_a == before) {
            p.read();
            // A lost note or echo ends the wait after a second and enters the samples as about
            // 1,000,000 µs, instead of hanging the run.
            if (Clock::now() - start > std::chrono::seconds(1))
                break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // Of 2000 sorted samples, the median is the one at index 1000 and the 99th percentile the one
    // at index 1980.
    std::printf("rtt_median_us %.1f\n", micros[micros.size() / 2]);
    std::printf("rtt_p99_us %.1f\n", micros[micros.size() * 99 / 100]);
}

void throughput(std::size_t sessions) {
    std::vector<std::unique_ptr<Pair>> pairs;
    for (std::size_t i = 0; i < sessions; ++i) {
        // Ports step by two because an RTP-MIDI session uses two adjacent ports, control and data.
        // With 32 sessions one side starts at 6000 to 6062 and the other at 6200 to 6262, so the
        // ranges stay apart.
        pairs.push_back(std::make_unique<Pair>(static_cast<std::uint16_t>(6000 + 2 * i),
                                               static_cast<std::uint16_t>(6200 + 2 * i)));
    }
    connect_all(pairs);
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(2);
    std::uint64_t sent = 0;
    while (Clock::now() < end) {
        for (auto& p : pairs) {
            // Sends bursts of eight per session and then reads both ends, so that receiving keeps
            // up with sending. The remainder by 128 keeps the note within MIDI's seven bits.
            for (int k = 0; k < 8; ++k) {
                p->a->session().send_note_on(static_cast<std::uint8_t>(sent % 128), 100, 1, 0);
                ++sent;
            }
            p->read();
        }
    }
    // Collects notes still under way before they are counted as lost. This tail is included in the
    // elapsed time below.
    for (int i = 0; i < 50; ++i) {
        for (auto& p : pairs)
            p->read();
    }
    std::uint64_t received = 0;
    for (auto& p : pairs)
        received += p->received_at_b;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("msgs_per_s_%zu_sessions %.0f\n", sessions, static_cast<double>(received) / seconds);
    std::printf("lost_percent_%zu_sessions %.2f\n", sessions,
                sent == 0 ? 0.0 : 100.0 * static_cast<double>(sent - received) / static_cast<double>(sent));
}

// At file scope because the callback that raises it is a lambda without captures, as a plain
// function pointer requires.
std::atomic<int> g_connected{0};

// Counts the calling thread only, which keeps the workstation thread of idle_cpu out of the
// figure.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The poll loop of the core's worker, run over 32 connected sessions.
void idle_cpu() {
    rtpmidi_init(
        nullptr, [](const char*, const char*) { ++g_connected; }, nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<UdpSessionHost>> peers;
    for (int n = 0; n < 32; ++n) {
        peers.push_back(
            std::make_unique<UdpSessionHost>("peer", static_cast<std::uint16_t>(7000 + 2 * n), g_clock));
        if (!peers.back()->begin())
            std::exit(1);
    }
    // Plays the far ends on its own thread, since the main thread is busy with rtpmidi_tick, the
    // call being measured.
    std::thread workstation([&] {
        while (!stop) {
            for (auto& p : peers)
                (void)p->read();
            ::usleep(1000);
        }
    });
    // The ports match those the peers were opened on, 7000 to 7062 in steps of two.
    for (int n = 0; n < 32; ++n) {
        const std::string id = "surface-" + std::to_string(n);
        (void)rtpmidi_connect(id.c_str(), "127.0.0.1", static_cast<std::uint16_t>(7000 + 2 * n), "Surface");
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // A tick that returns 0 is followed by a 1 ms sleep, any other by the next tick at once. If
    // the deadline passes first, the run goes on, and the printed session count shows how many
    // connected.
    while (g_connected < 32 && Clock::now() < deadline) {
        if (rtpmidi_tick() == 0)
            ::usleep(1000);
    }
    // What one tick costs with every session idle, apart from the sleep between ticks.
    const auto tick_start = Clock::now();
    for (int i = 0; i < 20000; ++i)
        (void)rtpmidi_tick();
    const double tick_us =
        std::chrono::duration<double, std::micro>(Clock::now() - tick_start).count() / 20000;
    std::printf("idle_tick_cost_us_32_sessions %.2f\n", tick_us);
    // At 1000 ticks a second, a tick of 5 µs takes 5000 µs of each second, or 0.5 %, hence the
    // division by 10.
    std::printf("idle_tick_cpu_percent_at_1khz %.2f\n", tick_us / 10.0);
    const double cpu_start = thread_cpu_seconds();
    const auto wall_start = Clock::now();
    // Unlike the tight loop above, this one includes the sleeps and their system calls, as a real
    // poll thread would.
    while (Clock::now() - wall_start < std::chrono::seconds(5)) {
        if (rtpmidi_tick() == 0)
            ::usleep(1000);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    std::printf("idle_connected_sessions %d\n", g_connected.load());
    std::printf("idle_poll_cpu_percent_32_sessions %.2f\n",
                100.0 * (thread_cpu_seconds() - cpu_start) / wall);
    (void)rtpmidi_end();
    // Set after rtpmidi_end, so the peers are still being read while the sessions close. The join
    // must come before peers is destroyed, because the thread uses it by reference.
    stop = true;
    workstation.join();
}

}  // namespace

// The runs must follow one another: round_trip and both throughput calls use port 6000, which is
// free again once the earlier pairs are destroyed.
int main() {
    round_trip();
    throughput(1);
    throughput(32);
    idle_cpu();
    return 0;
}
