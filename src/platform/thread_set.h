#pragma once
// Threads owned by one set: each is joined once it has ended, at the next start() or in
// wait_until(), and the destructor joins the rest (waiting for them). For work that ends by itself
// or is told to end elsewhere, whose caller does not wait for it. Safe from any thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class ThreadSet {
  public:
    ThreadSet() = default;
    ~ThreadSet();
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    // Runs `body` on a new thread named `name`; throws std::system_error when no thread can start.
    void start(std::string name, std::function<void()> body);

    // Waits until every thread has ended or `deadline` has come, and joins those that ended.
    // True when none is left running.
    bool wait_until(std::chrono::steady_clock::time_point deadline);

  private:
    struct Member {
        std::thread thread;
        bool ended = false;
    };

    void join_ended();

    std::mutex lock_;
    std::condition_variable ended_;
    std::list<Member> members_;
};

}  // namespace platform
