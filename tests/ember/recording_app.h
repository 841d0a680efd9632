#pragma once
// An application handle that records every emitted event, for tests of what the core sends the page.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_handle.h"

namespace ember::test {

struct Emitted {
    std::string event;
    std::string payload;
};

class RecordingApp : public bridge::AppHandle {
  public:
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mu_);
        emitted_.push_back({std::string(event), std::move(payload)});
        cv_.notify_all();
    }
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int) override {}

    [[nodiscard]] std::vector<Emitted> emitted() const {
        std::lock_guard lock(mu_);
        return emitted_;
    }
    void clear() {
        std::lock_guard lock(mu_);
        emitted_.clear();
    }
    // The states of one surface, parsed, in the order they were emitted.
    [[nodiscard]] std::vector<nlohmann::json> states(const std::string& core_id) const {
        std::vector<nlohmann::json> found;
        for (const auto& e : emitted()) {
            auto state = nlohmann::json::parse(e.payload, nullptr, false);
            if (state.is_object() && state.value("coreId", "") == core_id)
                found.push_back(std::move(state));
        }
        return found;
    }
    // Waits until a state of `core_id` satisfies `match`; returns the first such one.
    [[nodiscard]] std::optional<nlohmann::json> wait_state(
        const std::string& core_id, const std::function<bool(const nlohmann::json&)>& match,
        std::chrono::milliseconds timeout) {
        return wait_state(core_id, match, 1, timeout);
    }
    // Waits until `nth` (from 1) states of `core_id` satisfy `match`; returns the last of them.
    [[nodiscard]] std::optional<nlohmann::json> wait_state(
        const std::string& core_id, const std::function<bool(const nlohmann::json&)>& match, std::size_t nth,
        std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        std::optional<nlohmann::json> found;
        cv_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& e : emitted_) {
                auto state = nlohmann::json::parse(e.payload, nullptr, false);
                if (state.is_object() && state.value("coreId", "") == core_id && match(state) &&
                    ++seen == nth) {
                    found = std::move(state);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Emitted> emitted_;
};

}  // namespace ember::test
