#pragma once
// Test peers: node scripts from tests/peers/emberplus run as child processes on 127.0.0.1, and a
// recorder for the state reports of the plain C interface.
#include <gtest/gtest.h>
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

namespace emberplus::test {

// Fails (never skips) when the peers' npm packages are missing.
[[nodiscard]] ::testing::AssertionResult peers_installed();
[[nodiscard]] std::string peers_dir();

class NodePeer {
  public:
    // Runs `node <peers_dir>/<script> args...` and waits for its "LISTENING <port>" line.
    NodePeer(const std::string& script, const std::vector<std::string>& args);
    ~NodePeer();
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    [[nodiscard]] bool listening() const { return port_ > 0; }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    void send_line(const std::string& line);
    // Waits for an output line (from the start of the run) that satisfies `match`.
    [[nodiscard]] std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                                       std::chrono::milliseconds timeout);
    [[nodiscard]] std::optional<std::string> wait_prefix(const std::string& prefix,
                                                         std::chrono::milliseconds timeout);
    [[nodiscard]] std::vector<std::string> lines() const;
    void kill_hard();

  private:
    void read_loop();
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    std::thread reader_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

struct StateReport {
    std::string core_id;
    nlohmann::json state;
};

// Collects the reports of ember_init's callback (process-wide, as the callback is).
class StateRecorder {
  public:
    static StateRecorder& instance();
    void install();
    void clear();
    [[nodiscard]] std::vector<StateReport> reports() const;
    // Waits for a report of `core_id` satisfying `match`; returns it.
    [[nodiscard]] std::optional<nlohmann::json> wait(const std::string& core_id,
                                                     const std::function<bool(const nlohmann::json&)>& match,
                                                     std::chrono::milliseconds timeout);
    // Waits for the `nth` (from 1) such report; returns it.
    [[nodiscard]] std::optional<nlohmann::json> wait_nth(
        const std::string& core_id, const std::function<bool(const nlohmann::json&)>& match, std::size_t nth,
        std::chrono::milliseconds timeout);
    // How many reports of `core_id` satisfy `match` now.
    [[nodiscard]] std::size_t count(const std::string& core_id,
                                    const std::function<bool(const nlohmann::json&)>& match) const;
    void add(const char* core_id, const char* text);

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<StateReport> reports_;
};

}  // namespace emberplus::test
