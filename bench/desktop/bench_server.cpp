#include "bench_server.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

namespace {

using namespace std::chrono_literals;

bool answers() {
    return std::system("pactl info >/dev/null 2>&1") == 0;
}

// Asks a child to end (SIGTERM) and kills it when it has not within five seconds.
void stop(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(100ms);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace

PulseServer::PulseServer(const std::string& script) {
    char folder[] = "/tmp/tavilorne-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    folder_ = folder;
    const std::string runtime = folder_ + "/pulse";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(folder_ + "/home");
    {
        std::ofstream file(folder_ + "/server.pa");
        file << "load-module module-native-protocol-unix socket=" << runtime << "/native auth-anonymous=1\n"
             << script;
    }
    setenv("HOME", (folder_ + "/home").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + runtime + "/native").c_str(), 1);
    unsetenv("PULSE_SINK");
    unsetenv("PULSE_SOURCE");
    const std::string config = folder_ + "/server.pa";
    const std::string log = folder_ + "/server.log";
    // A session bus that does not answer: PulseAudio claims its name on the session bus, which the
    // test environment's own PulseAudio holds already, and stops when it cannot.  Without a bus it
    // goes on, as the benchmark needs nothing of it there.
    const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder_ + "/no-bus";
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS="))
            environment.push_back(*entry);
    }
    environment.push_back(const_cast<char*>(no_bus.c_str()));
    environment.push_back(nullptr);
    const std::array<const char*, 8> arguments{
        "pulseaudio",        "-n",   "-F", config.c_str(), "--daemonize=no", "--exit-idle-time=-1",
        "--use-pid-file=no", nullptr};
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot start PulseAudio");
    if (pid_ == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execvpe("pulseaudio", const_cast<char* const*>(arguments.data()), environment.data());
        _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
        if (answers())
            return;
        std::this_thread::sleep_for(100ms);
    }
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    throw std::runtime_error("PulseAudio did not start: " + text.str());
}

PulseServer::~PulseServer() {
    if (pid_ > 0)
        stop(pid_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

namespace {

// The output of a shell command, standard error included, trimmed at the end.
std::string output_of(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

}  // namespace

std::string pactl(const std::string& arguments) {
    return output_of("pactl " + arguments);
}

Module::Module(const std::string& arguments) : index_(pactl("load-module " + arguments)) {
    if (index_.empty() || index_.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("load-module " + arguments + ": " + index_);
}

Module::~Module() {
    (void)pactl("unload-module " + index_);
}

PipeWirePulse::PipeWirePulse(const std::string& script) {
    const char* server = std::getenv("TAVILORNE_PIPEWIRE_PULSE_SERVER");
    if (server == nullptr || std::getenv("PIPEWIRE_RUNTIME_DIR") == nullptr)
        throw std::runtime_error("no PipeWire to run on: run the benchmark under scripts/test-env.sh");
    setenv("PULSE_SERVER", server, 1);
    unsetenv("PULSE_SINK");
    unsetenv("PULSE_SOURCE");
    if (pactl("info").find("on PipeWire") == std::string::npos)
        throw std::runtime_error(std::string("no pipewire-pulse answers at ") + server);
    std::istringstream lines(script);
    std::string line;
    constexpr std::string_view LOAD = "load-module ";
    while (std::getline(lines, line)) {
        if (!line.starts_with(LOAD))
            throw std::runtime_error("not a module to load on PipeWire: " + line);
        modules_.push_back(std::make_unique<Module>(line.substr(LOAD.size())));
    }
}

PipeWirePulse::~PipeWirePulse() {
    while (!modules_.empty())
        modules_.pop_back();
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot start " + program);
    if (pid_ == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

Child::~Child() {
    if (running())
        stop(pid_);
}

bool Child::running() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) != 0)
        pid_ = -1;
    return pid_ > 0;
}

namespace {

// Starts a program with `in` as its standard input and `out` as its standard output (-1: kept).
pid_t spawn(const std::vector<std::string>& command, int in, int out, int unused) {
    std::vector<char*> argv;
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot start " + command.front());
    if (pid == 0) {
        if (in >= 0)
            dup2(in, STDIN_FILENO);
        if (out >= 0)
            dup2(out, STDOUT_FILENO);
        close(unused);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

ClientPair::ClientPair(const std::string& source, const std::string& sink, unsigned record_msec,
                       unsigned play_msec) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        throw std::runtime_error("cannot make a pipe");
    const std::vector<std::string> format{"--rate=48000", "--channels=2", "--format=float32le", "--raw"};
    std::vector<std::string> record{"parec", "--device=" + source,
                                    "--latency-msec=" + std::to_string(record_msec)};
    std::vector<std::string> play{"pacat", "--playback", "--device=" + sink,
                                  "--latency-msec=" + std::to_string(play_msec)};
    record.insert(record.end(), format.begin(), format.end());
    play.insert(play.end(), format.begin(), format.end());
    recorder_ = spawn(record, -1, pipe_ends[1], pipe_ends[0]);
    player_ = spawn(play, pipe_ends[0], -1, pipe_ends[1]);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

ClientPair::~ClientPair() {
    stop(recorder_);
    stop(player_);
}

namespace {

// Links an output port to an input port of the PipeWire graph, trying for ten seconds while the
// nodes come up.
bool link(const std::string& output, const std::string& input) {
    const std::string command = "pw-link " + output + " " + input + " >/dev/null 2>&1";
    for (int i = 0; i < 100; ++i) {
        if (std::system(command.c_str()) == 0)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

}  // namespace

PipeWireFeed::PipeWireFeed(const std::string& source, double frequency, unsigned rate) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        throw std::runtime_error("cannot make a pipe");
    const std::string feed = "feed_" + source;
    generator_ = spawn({"sox",
                        "-q",
                        "-n",
                        "-t",
                        "raw",
                        "-r",
                        std::to_string(rate),
                        "-e",
                        "floating-point",
                        "-b",
                        "32",
                        "-c",
                        "1",
                        "-",
                        "synth",
                        "10800",
                        "sine",
                        std::to_string(frequency),
                        "vol",
                        "0.5"},
                       -1, pipe_ends[1], pipe_ends[0]);
    player_ = spawn({"pw-cat", "--playback", "--format", "f32", "--rate", std::to_string(rate), "--channels",
                     "1", "--target", "0", "-P", "{ node.name = " + feed + " }", "-"},
                    pipe_ends[0], -1, pipe_ends[1]);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    if (link(feed + ":output_MONO", source + ":input_MONO"))
        return;
    stop(generator_);
    stop(player_);
    throw std::runtime_error("cannot link " + feed + " to " + source);
}

PipeWireFeed::~PipeWireFeed() {
    stop(generator_);
    stop(player_);
}

bool PipeWireFeed::running() {
    for (pid_t* pid : {&generator_, &player_}) {
        if (*pid > 0 && waitpid(*pid, nullptr, WNOHANG) != 0)
            *pid = -1;
    }
    return generator_ > 0 && player_ > 0;
}

PipeWireClicks::PipeWireClicks(const std::string& source, const std::vector<std::string>& sinks,
                               std::size_t every, std::size_t click_frames) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        throw std::runtime_error("cannot make a pipe");
    const std::string feed = "clicks_" + source;
    player_ = spawn({"pw-cat", "--playback", "--format", "f32", "--rate", "48000", "--channels", "1",
                     "--target", "0", "-P", "{ node.name = " + feed + " }", "-"},
                    pipe_ends[0], -1, pipe_ends[1]);
    close(pipe_ends[0]);
    pipe_ = pipe_ends[1];
    // One second of the train at a time; the pipe holds the writer back to pw-cat's pace.  Once
    // pw-cat has gone the write fails (SIGPIPE is ignored below) and the writer ends.
    signal(SIGPIPE, SIG_IGN);
    writer_ = std::jthread([fd = pipe_, every, click_frames](std::stop_token stop) {
        std::vector<float> train(every, 0.0F);
        std::fill(train.begin(), train.begin() + static_cast<std::ptrdiff_t>(click_frames), 0.8F);
        const auto* bytes = reinterpret_cast<const char*>(train.data());
        const std::size_t size = train.size() * sizeof(float);
        while (!stop.stop_requested()) {
            for (std::size_t done = 0; done < size;) {
                const ssize_t written = write(fd, bytes + done, size - done);
                if (written <= 0)
                    return;
                done += static_cast<std::size_t>(written);
            }
        }
    });
    bool linked = link(feed + ":output_MONO", source + ":input_MONO");
    for (const std::string& sink : sinks)
        linked = linked && link(feed + ":output_MONO", sink + ":playback_FR");
    if (!linked) {
        end();
        throw std::runtime_error("cannot link " + feed + " to " + source + " and the sinks");
    }
}

PipeWireClicks::~PipeWireClicks() {
    end();
}

// pw-cat first: its end fails the writer's next write, and the writer has ended before its pipe
// closes.
void PipeWireClicks::end() {
    stop(player_);
    player_ = -1;
    writer_.request_stop();
    if (writer_.joinable())
        writer_.join();
    close(pipe_);
}

bool PipeWireClicks::running() {
    if (player_ > 0 && waitpid(player_, nullptr, WNOHANG) != 0)
        player_ = -1;
    return player_ > 0;
}

double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's CPU clock rather than /proc/PID/stat, which counts in 10 ms ticks: a window of a
// few seconds of a client at 1 % of a core would hold only a handful of them.
double process_cpu_seconds(pid_t pid) {
    clockid_t clock{};
    timespec time{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &time) != 0)
        throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

}  // namespace bench
