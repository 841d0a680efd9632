#pragma once
// The commands that the page's calls leave for the worker thread, and the one queue that holds them.
// Any thread may push; the worker takes everything at once.  The lock is held only for that.  A
// command queued while the worker waits raises the queue's wake-up signal, so the worker can sleep
// until there is work; while it gathers a stream of commands only one that comes alone does.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mcu/wake_signal.h"

namespace mcu {

struct Connect {
    std::string id;
    std::string ip;
    std::string name;
    std::uint16_t port = 0;
};

struct Disconnect {
    std::string id;
};

struct Send {
    std::string id;
    std::vector<std::uint8_t> bytes;
};

// Ends every session; the worker confirms on `reply` and stops.
struct Shutdown {
    std::promise<void> reply;
};

using McuCmd = std::variant<Connect, Disconnect, Send, Shutdown>;

// How long the worker gathers commands that keep coming, and so the longest a gathered command
// waits: the millisecond that the loop once slept between rounds.
inline constexpr std::chrono::milliseconds GATHER_SPAN{1};

// Whether a command queued at `now` comes alone: no command was queued in the GATHER_SPAN before it
// (`previous_push`; none before the first).  Such a command never waits for a gathering.
[[nodiscard]] bool comes_alone(std::chrono::steady_clock::time_point now,
                               std::optional<std::chrono::steady_clock::time_point> previous_push);

// What push did: whether the command was queued, and how many commands wait now.
struct Admission {
    bool queued = false;
    std::size_t waiting = 0;
};

class CommandQueue {
  public:
    // The bound that keeps a stalled worker from growing memory without limit.
    static constexpr std::size_t CAPACITY = 4096;

    // Connect and Send are queued only while fewer than CAPACITY commands wait.  Disconnect and
    // Shutdown are always queued: dropping them would leave a session (and its ports) open.
    [[nodiscard]] Admission push(McuCmd command);

    // Everything waiting, in order; the queue is empty afterwards.
    [[nodiscard]] std::vector<McuCmd> take_all();
    // The same into taken, whose earlier commands are dropped first.  The queue goes on in taken's
    // storage, so a worker that keeps taken from one round to the next allocates nothing for it.
    void take_all(std::vector<McuCmd>& taken);

    [[nodiscard]] bool empty() const;

    // Raised after a command is queued while the worker waits; the worker waits on it and clears it.
    [[nodiscard]] const WakeSignal& wake() const { return wake_; }

    // The worker is about to wait: from now on a push raises the signal.  False (and no waiting)
    // when commands already wait.  A busy worker thus costs its producers no system call.
    [[nodiscard]] bool begin_wait();
    // The worker is awake again.
    void end_wait() { waiting_.store(false); }

    // The worker is about to wait while it gathers: from now on only a command that comes alone
    // raises the signal.  False (and no waiting) when one such already waits.
    [[nodiscard]] bool begin_gathering();
    // The worker is awake again.
    void end_gathering() { gathering_.store(false); }

  private:
    [[nodiscard]] bool lone_queued() const;

    WakeSignal wake_;
    std::atomic<bool> waiting_{false};
    std::atomic<bool> gathering_{false};
    mutable std::mutex lock_;
    std::vector<McuCmd> commands_;
    std::optional<std::chrono::steady_clock::time_point> lastPush_;
    bool loneQueued_ = false;  // a command that came alone waits
};

// The process-wide queue (created on first use, never destroyed: the worker may outlive main).
CommandQueue& command_queue();

}  // namespace mcu
