#pragma once
// What the command side and one session thread share: the queue of outgoing texts, the stop flag and
// the right to report.  The registry keys sessions by the identity of their link.
//
// The queue is bounded (texts and bytes): while a DHD core does not take what is written, further
// texts are dropped instead of piling up.  All members are safe from any thread.
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace dhd {

class SessionLink {
  public:
    static constexpr std::size_t MAX_TEXTS = 4096;
    static constexpr std::size_t MAX_BYTES = 8 * 1024 * 1024;

    // Command side.  Queues a text; false when it was dropped (stopped, thread gone, or queue full).
    bool push(std::string text);
    // Sets the stop flag and drops what is queued.  Waits for a report in progress; once stop()
    // has returned, report() runs nothing more.
    void stop();

    // Session side.
    [[nodiscard]] bool stop_requested() const { return stop_.load(); }
    [[nodiscard]] std::optional<std::string> take();
    // `wake` is called (under the queue's lock, so it must only hand work on) after every queued
    // text and after stop().
    void on_wake(std::function<void()> wake);
    // The thread is done: texts are refused and `wake` is never called again.
    void close_receiver();
    // Runs `emit` unless the stop flag is set; true when it ran.
    bool report(const std::function<void()>& emit);

  private:
    std::atomic<bool> stop_{false};
    std::mutex report_lock_;
    std::mutex queue_lock_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    bool receiver_closed_ = false;
    bool overflow_reported_ = false;
    std::function<void()> wake_;
};

}  // namespace dhd
