#pragma once
// Test support for the services module: temporary folders, peer processes that end when the test
// does, the test PKI and the HTTPS and SMTP peers of tests/peers/services, a scripted loopback
// TCP server, and an application handle that records the exit it was asked for.
#include <sys/types.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app_handle.h"

namespace services_test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

std::string base64_decode(const std::string& text);

// Runs a program to its end; its exit status, or -1 when it could not run.
int run(const std::vector<std::string>& argv);

// A process that lives as long as this object: its standard input is a pipe that closes on
// destruction (the peers end then), and it is killed if it has not ended 3 seconds later.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// Waits (bounded) for a file that a peer writes atomically and reads it as JSON.
nlohmann::json wait_for_json(const std::string& path, std::chrono::milliseconds limit);

// The test PKI, made once per process; SSL_CERT_FILE points at its CA while a peer runs.
struct Pki {
    std::string dir;
    std::string ca_file;
};
const Pki& pki();

class HttpsPeer {
  public:
    HttpsPeer();
    [[nodiscard]] int port(const std::string& listener) const;
    [[nodiscard]] std::string base(const std::string& listener, const std::string& host = "127.0.0.1") const;
    // Serves `body` at `path`; `status` (with header lines) when given.
    void serve(const std::string& path, const std::string& body, const std::string& status = "") const;
    void remove(const std::string& path) const;

  private:
    TempDir dir_;
    std::string root_;
    nlohmann::json ports_;
    std::unique_ptr<Child> child_;
};

class SmtpPeer {
  public:
    SmtpPeer(const std::string& user, const std::string& password);
    [[nodiscard]] int port(const std::string& listener) const;
    // The next message the peer accepted (in order), or nothing within the limit.
    [[nodiscard]] std::optional<nlohmann::json> next_message(std::chrono::milliseconds limit);
    [[nodiscard]] std::size_t message_count() const;

  private:
    TempDir dir_;
    std::string out_;
    nlohmann::json ports_;
    std::unique_ptr<Child> child_;
    int taken_ = 0;
};

// A loopback TCP server on a port of the system's choice that serves connections one at a time:
// it reads the request head, keeps it, and answers by the script.
class ScriptedServer {
  public:
    enum class After { close, hold, reset };
    struct Script {
        std::string send;
        std::size_t filler_bytes = 0;  // this many "x" after `send`, in pieces
        After after = After::close;
        std::chrono::milliseconds hold{0};
    };

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::vector<std::string> requests() const;

  private:
    void serve();

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
int closed_port();

class RecordingApp : public bridge::AppHandle {
  public:
    void emit(std::string_view, std::string) override {}
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int code) override { exit_code = code; }
    std::atomic<int> exit_code{-1};
};

// Writes an opener stand-in into `dir` that records its arguments into `record`; its path.
std::string write_recorder(const std::string& dir, const std::string& record);

// Waits (bounded) for the recorder's file: the arguments it got, or nothing.
std::optional<std::vector<std::string>> recorded_arguments(const std::string& record,
                                                           std::chrono::milliseconds limit);

}  // namespace services_test
