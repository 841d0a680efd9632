#include "bench_server.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

bool answers() {
    return std::system("pactl info >/dev/null 2>&1") == 0;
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
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot start PulseAudio");
    if (pid_ == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execlp("pulseaudio", "pulseaudio", "-n", "-F", config.c_str(), "--daemonize=no",
               "--exit-idle-time=-1", "--use-pid-file=no", static_cast<char*>(nullptr));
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
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(100ms);
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string pactl(const std::string& arguments) {
    FILE* pipe = popen(("pactl " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run pactl");
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

Module::Module(const std::string& arguments) : index_(pactl("load-module " + arguments)) {
    if (index_.empty() || index_.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("load-module " + arguments + ": " + index_);
}

Module::~Module() {
    (void)pactl("unload-module " + index_);
}

double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double process_cpu_seconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skipped;
    for (int i = 0; i < 11; ++i)
        fields >> skipped;
    double user = 0.0;
    double system = 0.0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
