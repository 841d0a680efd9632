#pragma once
// The sound servers the benchmark runs on: a PulseAudio server of its own, in a temporary
// folder, or the test environment's PipeWire through its pulse server; either way the process's
// libpulse clients (the mixer included) talk to it from construction on, and the devices a stage
// asks for are there until it goes.  Also: loading modules with pactl, the plain client pair, a
// tone fed into a PipeWire source, and CPU time of this process and of the server.
#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// A sound server with a stage's devices.
class SoundServer {
  public:
    SoundServer() = default;
    virtual ~SoundServer() = default;
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
};

class PulseServer : public SoundServer {
  public:
    // `script` holds the lines of the server's start-up script after its socket.
    explicit PulseServer(const std::string& script);
    ~PulseServer() override;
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

// The PipeWire that scripts/test-env.sh starts, through the pulse server it names in
// TAVILORNE_PIPEWIRE_PULSE_SERVER; its own devices (PGM_Out, the default sink, among them) stay as
// they are.  `script` holds "load-module" lines in PulseAudio's start-up form: the modules are
// loaded through the pulse server and unloaded, last first, when it goes.
class PipeWirePulse : public SoundServer {
  public:
    explicit PipeWirePulse(const std::string& script);
    ~PipeWirePulse() override;

  private:
    std::vector<std::unique_ptr<Module>> modules_;
};

// A tone fed into a source of that PipeWire by a client, as a desktop's virtual devices are: sox's
// sine at amplitude 0.5 piped into pw-cat, whose playback is linked by hand to the source's input
// (the session manager links a playback only to sinks).  Both programs are stopped when it goes.
class PipeWireFeed {
  public:
    // `source`: the node name of a mono virtual source at `rate`.
    PipeWireFeed(const std::string& source, double frequency, unsigned rate);
    ~PipeWireFeed();
    PipeWireFeed(const PipeWireFeed&) = delete;
    PipeWireFeed& operator=(const PipeWireFeed&) = delete;

    // False once either program has ended.
    [[nodiscard]] bool running();

  private:
    pid_t generator_ = -1;
    pid_t player_ = -1;
};

// A click train fed into a mono virtual source of that PipeWire by a client, pw-cat, whose
// playback this process writes: a click of `click_frames` at amplitude 0.8 every `every` frames at
// 48 kHz.  The playback is linked by hand to the source's input and, as a reference copy, straight
// to the right-hand input of each sink named: a graph cycle carries each click into the source and
// into those sinks at once, so that in each sink's timeline the copy marks the moment the click
// entered the source.  pw-cat and the writer are stopped when it goes.
class PipeWireClicks {
  public:
    PipeWireClicks(const std::string& source, const std::vector<std::string>& sinks, std::size_t every,
                   std::size_t click_frames);
    ~PipeWireClicks();
    PipeWireClicks(const PipeWireClicks&) = delete;
    PipeWireClicks& operator=(const PipeWireClicks&) = delete;

    // False once pw-cat has ended.
    [[nodiscard]] bool running();

  private:
    void end();

    pid_t player_ = -1;
    int pipe_ = -1;
    std::jthread writer_;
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
