#pragma once
// The benchmark's floor: what loopback UDP and the same thread hand-overs cost without RTP-MIDI.
//   - run_echo: the plain UDP peer (its own process), echoing or counting datagrams;
//   - FloorClient: a thread shaped like the MIDI worker (a queue, a wake-up descriptor, one poll
//     over it and the socket) that sends what is queued and stamps what comes back.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bench {

// Serves 127.0.0.1:port until standard input ends: prints "ready", then echoes each datagram
// (echo) or counts it (count); on the line "count" answers "count <datagrams received>".
int run_echo(int port, bool echo);

class FloorClient {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FloorClient(int port);
    ~FloorClient();
    FloorClient(const FloorClient&) = delete;
    FloorClient& operator=(const FloorClient&) = delete;

    void name_thread(const char* name);
    // Queued for the thread, which sends it as one datagram.
    void send(std::vector<std::uint8_t> bytes);
    [[nodiscard]] std::uint64_t received();
    // The arrival time of the first datagram after `seen` of them, waiting at most timeout.
    [[nodiscard]] std::optional<Clock::time_point> received_after(std::uint64_t seen,
                                                                  std::chrono::milliseconds timeout);

  private:
    void run();

    int socket_ = -1;
    int wake_ = -1;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::vector<std::uint8_t>> queued_;
    bool waiting_ = false;
    bool stop_ = false;
    std::uint64_t received_ = 0;
    Clock::time_point last_{};
    std::thread thread_;
};

}  // namespace bench
