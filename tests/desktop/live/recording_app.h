#pragma once
// An application handle that keeps every "desktop:event" payload, parsed, for tests to wait on.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_handle.h"

namespace probe {

class RecordingApp : public bridge::AppHandle {
  public:
    void emit(std::string_view event, std::string payload) override {
        if (event != "desktop:event")
            return;
        const std::lock_guard guard(lock_);
        texts_.push_back(payload);
        events_.push_back(nlohmann::json::parse(payload));
        times_.push_back(std::chrono::steady_clock::now());
        changed_.notify_all();
    }
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int) override {}

    // Events from now on only.
    void clear() {
        const std::lock_guard guard(lock_);
        events_.clear();
        texts_.clear();
        times_.clear();
    }
    [[nodiscard]] std::vector<nlohmann::json> events() const {
        const std::lock_guard guard(lock_);
        return events_;
    }
    [[nodiscard]] std::vector<std::string> texts() const {
        const std::lock_guard guard(lock_);
        return texts_;
    }
    // The first event from index `from` on that matches, within the limit.
    std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                           std::chrono::milliseconds limit = std::chrono::seconds(5),
                                           std::size_t from = 0) {
        std::unique_lock guard(lock_);
        std::optional<nlohmann::json> found;
        changed_.wait_for(guard, limit, [&] {
            for (std::size_t i = from; i < events_.size(); ++i) {
                if (match(events_[i])) {
                    found = events_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // When each event arrived.
    [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> times() const {
        const std::lock_guard guard(lock_);
        return times_;
    }
    [[nodiscard]] std::size_t count() const {
        const std::lock_guard guard(lock_);
        return events_.size();
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> events_;
    std::vector<std::string> texts_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

}  // namespace probe
