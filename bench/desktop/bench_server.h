#pragma once
// A PulseAudio server of the benchmark's own, in a temporary folder, with the modules it is
// given; the process's libpulse clients (the mixer included) talk to it from construction on.
// Also: loading modules with pactl, and CPU time of this process and of the server.
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class PulseServer {
  public:
    // `script` holds the lines of the server's start-up script after its socket.
    explicit PulseServer(const std::string& script);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    std::string folder_;
    pid_t pid_ = -1;
};

// Runs pactl with the arguments; its output, trimmed.
std::string pactl(const std::string& arguments);

// A module of the server, unloaded when it goes.
class Module {
  public:
    explicit Module(const std::string& arguments);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

  private:
    std::string index_;
};

// A program run as a child of this process, so that it reaches the same server; asked to stop
// (SIGTERM) when it goes, and killed when it has not within five seconds.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& arguments);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // False once the program has ended.
    [[nodiscard]] bool running();

  private:
    pid_t pid_ = -1;
};

// The plain client pair: parec from a source piped into pacat on a sink, as two children of this
// process at normal priority; both are stopped when it goes.
class ClientPair {
  public:
    ClientPair(const std::string& source, const std::string& sink, unsigned record_msec, unsigned play_msec);
    ~ClientPair();
    ClientPair(const ClientPair&) = delete;
    ClientPair& operator=(const ClientPair&) = delete;

  private:
    pid_t recorder_ = -1;
    pid_t player_ = -1;
};

// CPU time (user and system) in seconds: of this process, and of another process by pid.
[[nodiscard]] double own_cpu_seconds();
[[nodiscard]] double process_cpu_seconds(pid_t pid);

}  // namespace bench
