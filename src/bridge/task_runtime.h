#pragma once
// The asynchronous task runtime: a small fixed pool of worker threads for the commands that must
// not hold the main thread, joined when the runtime goes.  post() is callable from any thread;
// tasks may run at the same time as one another.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bridge {

class TaskRuntime {
  public:
    explicit TaskRuntime(unsigned workers = 4);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void post(std::function<void()> task);

  private:
    void work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace bridge
