#include "platform/thread_set.h"

#include <algorithm>

#include "platform/thread_name.h"

namespace platform {

ThreadSet::~ThreadSet() {
    std::unique_lock guard(lock_);
    ended_.wait(guard, [this] { return std::ranges::all_of(members_, &Member::ended); });
    join_ended();
}

void ThreadSet::start(std::string name, std::function<void()> body) {
    const std::lock_guard guard(lock_);
    join_ended();
    Member& member = members_.emplace_back();
    try {
        // The member's place in the list stays while it runs: only ended members are taken out.
        member.thread = std::thread([this, &member, name = std::move(name), body = std::move(body)] {
            name_thread(pthread_self(), name);
            body();
            const std::lock_guard ending(lock_);
            member.ended = true;
            ended_.notify_all();
        });
    } catch (...) {
        members_.pop_back();
        throw;
    }
}

bool ThreadSet::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(lock_);
    const bool all_ended =
        ended_.wait_until(guard, deadline, [this] { return std::ranges::all_of(members_, &Member::ended); });
    join_ended();
    return all_ended;
}

void ThreadSet::join_ended() {
    // An ended member no longer takes the lock, so joining it here returns at once.
    members_.remove_if([](Member& member) {
        if (!member.ended)
            return false;
        member.thread.join();
        return true;
    });
}

}  // namespace platform
