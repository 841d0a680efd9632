#pragma once
// The commands that the page's calls leave for the worker thread, and the one queue that holds them.
// Any thread may push; the worker takes everything at once.  The lock is held only for that.  Every
// queued command raises the queue's wake-up signal, so the worker can sleep until there is work.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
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

  private:
    WakeSignal wake_;
    std::atomic<bool> waiting_{false};
    mutable std::mutex lock_;
    std::vector<McuCmd> commands_;
};

// The process-wide queue (created on first use, never destroyed: the worker may outlive main).
CommandQueue& command_queue();

}  // namespace mcu
