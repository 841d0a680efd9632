/*
 * Worker threads share one locked queue: post() appends to it, and work() takes from the front and
 * runs the task with the lock released.
 */
#include "bridge/task_runtime.h"

#include <exception>

#include "logging/log.h"

namespace bridge {

TaskRuntime::TaskRuntime(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i)
        workers_.emplace_back([this] { work(); });
}

// Tasks already queued still run, since a worker leaves only when the queue is empty.
TaskRuntime::~TaskRuntime() {
    {
        const std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void TaskRuntime::post(std::function<void()> task) {
    {
        const std::lock_guard guard(lock_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskRuntime::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock_);
            // The condition also covers spurious wake-ups and tasks posted before the wait began.
            wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception leaving the thread function would end the process.
        try {
            task();
        } catch (const std::exception& error) {
            logging::error("bridge", std::string("task failed: ") + error.what());
        }
    }
}

}  // namespace bridge
