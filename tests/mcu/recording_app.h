#pragma once
// An application handle that records every "mcu:event" payload, for tests on any thread.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_handle.h"

namespace mcu::test {

class RecordingApp : public bridge::AppHandle {
  public:
    void emit(std::string_view event, std::string payload) override {
        const std::lock_guard guard(lock_);
        if (event == "mcu:event")
            payloads_.push_back(std::move(payload));
        changed_.notify_all();
    }
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int) override {}

    // Takes the first recorded payload that contains `part`, waiting at most `timeout`.
    std::optional<std::string> take(const std::string& part, std::chrono::milliseconds timeout) {
        std::unique_lock guard(lock_);
        std::optional<std::string> found;
        changed_.wait_for(guard, timeout, [&] {
            for (auto it = payloads_.begin(); it != payloads_.end(); ++it) {
                if (it->find(part) != std::string::npos) {
                    found = *it;
                    payloads_.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<std::string> payloads() const {
        const std::lock_guard guard(lock_);
        return payloads_;
    }

    void clear() {
        const std::lock_guard guard(lock_);
        payloads_.clear();
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> payloads_;
};

// The one handle of the process: the module keeps the first handle it is given.
inline const std::shared_ptr<RecordingApp>& recorder() {
    static const auto app = std::make_shared<RecordingApp>();
    return app;
}

}  // namespace mcu::test
