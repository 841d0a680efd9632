// Message rates: 10,000 messages/s, one per packet, from the worker, the floor's thread and npm
// rtpmidi to a peer that counts them, with the losses and the sender's CPU.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "mcu/mcu.h"
#include "worker_bench.h"

namespace bench {

using namespace std::chrono_literals;

namespace {

// Datagrams the system dropped because a receiver's socket buffer was full (this namespace only):
// it tells losses at the receiving peer from losses at the sender.
std::uint64_t receive_buffer_drops() {
    std::ifstream snmp("/proc/net/snmp");
    std::string line;
    std::vector<std::string> names;
    while (std::getline(snmp, line)) {
        if (!line.starts_with("Udp: "))
            continue;
        std::istringstream fields(line.substr(5));
        std::vector<std::string> row;
        for (std::string f; fields >> f;)
            row.push_back(f);
        if (names.empty()) {
            names = row;
            continue;
        }
        for (std::size_t i = 0; i < names.size() && i < row.size(); ++i) {
            if (names[i] == "RcvbufErrors")
                return std::stoull(row[i]);
        }
    }
    return 0;
}

std::uint64_t count_of(Child& echo) {
    echo.say("count");
    const auto line = echo.wait_line("count", 5s);
    if (!line)
        fail("the npm peer gave no count");
    return std::stoull(line->substr(6));
}

// Message n of the stream: the eight faders moving (pitch bend on channels 1 to 8), as an MCU
// surface sends them; the npm side sends the same.
std::vector<std::uint8_t> fader_move(std::uint64_t n) {
    const auto value = static_cast<unsigned>((n / 8) % 16384);
    return {static_cast<std::uint8_t>(0xE0 | (n % 8)), static_cast<std::uint8_t>(value & 0x7F),
            static_cast<std::uint8_t>(value >> 7)};
}

// Sends message 0 .. total-1 at kRate: each tick of an absolute 1 ms timer sends what is due by then.
template <typename SendOne>
void send_paced(Steady::time_point start, std::uint64_t total, std::uint64_t& sent, SendOne send_one) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (sent < total) {
        const auto due = std::min(total, static_cast<std::uint64_t>(seconds_since(start) * kRate));
        for (; sent < due; ++sent)
            send_one(sent);
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

}  // namespace

// Paced by an absolute 1 ms timer that catches up on elapsed time, as the npm side is.
Rate rate_worker(const Options& o) {
    auto echo = echo_peer(o, 1, "count");
    connect_surfaces(*echo, "rate", 1);
    sleep_seconds(0.2);
    const auto received_before = count_of(*echo);
    const auto drops_before = receive_buffer_drops();
    const auto total = static_cast<std::uint64_t>(kRate * o.rate_seconds);
    const auto own_start = process_run_ns(::getpid());
    const auto worker_start = own_thread(kWorkerThread);
    const auto receiver_start = process_run_ns(echo->pid());
    const auto start = Steady::now();
    Rate result;
    send_paced(start, total, result.sent, [&result](std::uint64_t n) {
        if (mcu::send("rate-0", fader_move(n)))
            ++result.lost;  // refused by a full queue
    });
    const double wall = seconds_since(start);
    result.sender_cpu = percent(process_run_ns(::getpid()) - own_start, wall);
    const auto worker_end = own_thread(kWorkerThread);
    result.worker_thread = percent(worker_end.run_ns - worker_start.run_ns, wall);
    result.worker_wakeups = static_cast<double>(worker_end.runs - worker_start.runs) / wall;
    result.receiver_cpu = percent(process_run_ns(echo->pid()) - receiver_start, wall);
    sleep_seconds(1);
    const auto received = count_of(*echo) - received_before;
    result.lost = result.sent - std::min(result.sent, received);
    result.receiver_dropped = receive_buffer_drops() - drops_before;
    disconnect_surfaces("rate", 1);
    return result;
}

// Paced as rate_worker; the messages go out as plain datagrams through the floor's thread.
Rate rate_floor(const Options& o) {
    auto peer = floor_peer("count");
    auto client = floor_client();
    const auto total = static_cast<std::uint64_t>(kRate * o.rate_seconds);
    const auto own_start = process_run_ns(::getpid());
    const auto thread_start = own_thread(kFloorThread);
    const auto receiver_start = process_run_ns(peer->pid());
    const auto start = Steady::now();
    Rate result;
    send_paced(start, total, result.sent, [&client](std::uint64_t n) { client->send(fader_move(n)); });
    const double wall = seconds_since(start);
    result.sender_cpu = percent(process_run_ns(::getpid()) - own_start, wall);
    const auto thread_end = own_thread(kFloorThread);
    result.worker_thread = percent(thread_end.run_ns - thread_start.run_ns, wall);
    result.worker_wakeups = static_cast<double>(thread_end.runs - thread_start.runs) / wall;
    result.receiver_cpu = percent(process_run_ns(peer->pid()) - receiver_start, wall);
    sleep_seconds(1);
    result.lost = result.sent - std::min(result.sent, count_of(*peer));
    return result;
}

Rate rate_npm(const Options& o) {
    auto echo = echo_peer(o, 1, "count");
    const auto drops_before = receive_buffer_drops();
    auto client = npm(o, {"rate", "5004", std::to_string(kRate), std::to_string(o.rate_seconds)});
    const auto line =
        client->wait_line("sent", std::chrono::milliseconds(static_cast<int>(60000 + o.rate_seconds * 2000)));
    if (!line)
        fail("the npm sender did not finish");
    Rate result;
    unsigned long long sent = 0;
    std::sscanf(line->c_str(), "sent %llu cpu_percent %lf", &sent, &result.sender_cpu);
    result.sent = sent;
    sleep_seconds(1);
    const auto received = count_of(*echo);
    result.lost = result.sent - std::min<std::uint64_t>(result.sent, received);
    result.receiver_dropped = receive_buffer_drops() - drops_before;
    return result;
}

}  // namespace bench
