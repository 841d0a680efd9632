/*
 * Passes commands from many threads to one worker in batches. push() appends under the lock, then
 * wakes the worker if it sleeps; take_all() empties the queue in one swap. The worker announces a
 * sleep with begin_wait() or begin_gathering() and must not sleep when that returns false.
 */
#include "mcu/command_queue.h"

namespace mcu {

bool comes_alone(std::chrono::steady_clock::time_point now,
                 std::optional<std::chrono::steady_clock::time_point> previous_push) {
    // With a 1 ms span, a push 0.4 ms after the last is part of a stream; one after exactly 1 ms
    // is alone.
    return !previous_push || now - *previous_push >= GATHER_SPAN;
}

Admission CommandQueue::push(McuCmd command) {
    // Determined before the command is moved into the queue.
    const bool always =
        std::holds_alternative<Disconnect>(command) || std::holds_alternative<Shutdown>(command);
    Admission admission;
    bool alone = false;
    {
        const std::lock_guard guard(lock_);
        if (!always && commands_.size() >= CAPACITY)
            return {false, commands_.size()};
        commands_.push_back(std::move(command));
        admission = {true, commands_.size()};
        const auto now = std::chrono::steady_clock::now();
        alone = comes_alone(now, lastPush_);
        lastPush_ = now;
        // Stays set until the batch is taken, even if stream commands follow.
        loneQueued_ = loneQueued_ || alone;
    }
    // The worker sets waiting_ (or gathering_) before it last looks at the queue, so either it
    // sees this command or this sees it waiting.
    if (waiting_.exchange(false) || (alone && gathering_.exchange(false)))
        wake_.raise();
    return admission;
}

bool CommandQueue::begin_gathering() {
    gathering_.store(true);
    if (lone_queued()) {
        gathering_.store(false);
        return false;
    }
    return true;
}

bool CommandQueue::lone_queued() const {
    const std::lock_guard guard(lock_);
    return loneQueued_;
}

bool CommandQueue::begin_wait() {
    waiting_.store(true);
    if (!empty()) {
        waiting_.store(false);
        return false;
    }
    return true;
}

std::vector<McuCmd> CommandQueue::take_all() {
    std::vector<McuCmd> taken;
    take_all(taken);
    return taken;
}

void CommandQueue::take_all(std::vector<McuCmd>& taken) {
    taken.clear();
    const std::lock_guard guard(lock_);
    // The swap leaves the queue with the cleared vector's capacity.
    taken.swap(commands_);
    loneQueued_ = false;
}

bool CommandQueue::empty() const {
    const std::lock_guard guard(lock_);
    return commands_.empty();
}

CommandQueue& command_queue() {
    static CommandQueue* const CMD_QUEUE = new CommandQueue;
    return *CMD_QUEUE;
}

}  // namespace mcu
