#pragma once
// Test helpers: the scripted DHD core as a child process, an application handle that records the
// events, the command table called as the page calls it, and the process's thread names.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/command_table.h"

namespace dhd::test {

using namespace std::chrono_literals;

// `node tests/peers/dhd/core.js --cfg <json>`; waits for its two port lines.
class ScriptedCore {
  public:
    explicit ScriptedCore(const nlohmann::json& cfg = nlohmann::json::object());
    ~ScriptedCore();
    ScriptedCore(const ScriptedCore&) = delete;
    ScriptedCore& operator=(const ScriptedCore&) = delete;

    [[nodiscard]] bool running() const { return port_ > 0 && silent_port_ > 0; }
    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string silent_address() const { return "127.0.0.1:" + std::to_string(silent_port_); }
    // Sends one command line and waits for its "OK".
    void command(const nlohmann::json& cmd);
    [[nodiscard]] std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                                       std::chrono::milliseconds timeout = 5s);
    [[nodiscard]] std::optional<std::string> wait_prefix(const std::string& prefix,
                                                         std::chrono::milliseconds timeout = 5s);
    // Every line so far that starts with `prefix`, without the prefix.
    [[nodiscard]] std::vector<std::string> lines_after(const std::string& prefix) const;

  private:
    void read_loop();
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    int silent_port_ = 0;
    int commands_sent_ = 0;
    std::thread reader_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

struct Event {
    std::string name;
    std::string payload;
    nlohmann::json parsed;
};

class RecordingApp : public bridge::AppHandle {
  public:
    void emit(std::string_view event, std::string payload) override;
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int) override {}

    [[nodiscard]] std::vector<Event> events() const;
    [[nodiscard]] std::vector<Event> events_of(const std::string& core_id) const;
    // Waits for a recorded event (from the start) whose parsed payload satisfies `match`, which runs
    // under the recorder's lock and must not call back into it.
    [[nodiscard]] std::optional<Event> wait(const std::function<bool(const nlohmann::json&)>& match,
                                            std::chrono::milliseconds timeout = 5s);
    [[nodiscard]] std::optional<Event> wait_type(const std::string& core_id, const std::string& type,
                                                 std::chrono::milliseconds timeout = 5s);

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Runs a command of the program's table as the page would.
[[nodiscard]] bridge::Outcome call(const std::string& name, const nlohmann::json& args,
                                   const bridge::AppHandlePtr& app = nullptr);

// How many threads of this process carry exactly this name.
[[nodiscard]] int threads_named(const std::string& name);
// Waits until that count is `count`; true when it got there.
[[nodiscard]] bool wait_threads_named(const std::string& name, int count, std::chrono::milliseconds timeout);

// A loopback port that nothing listens on (bound once, then released).
[[nodiscard]] int unused_port();

}  // namespace dhd::test
