#pragma once
// The commands that the page's calls leave for the worker thread, and the one queue that holds them.
// Any thread may push; the worker takes everything at once.  The lock is held only for that.  Every
// queued command raises the queue's wake-up signal, so the worker can sleep until there is work.
#include <cstddef>
#include <cstdint>
#include <deque>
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
    [[nodiscard]] std::deque<McuCmd> take_all();

    [[nodiscard]] bool empty() const;

    // Raised after each command is queued; the worker waits on it and clears it.
    [[nodiscard]] const WakeSignal& wake() const { return wake_; }

  private:
    WakeSignal wake_;
    mutable std::mutex lock_;
    std::deque<McuCmd> commands_;
};

// The process-wide queue (created on first use, never destroyed: the worker may outlive main).
CommandQueue& command_queue();

}  // namespace mcu
