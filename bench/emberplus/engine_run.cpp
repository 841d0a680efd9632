// The engine as a surface uses it, through its plain C interface: discovery up to "connected",
// a fader write and the drain after it, and a quiet spell of steady state.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

#include "bench_emberplus.h"
#include "emberplus/ember_ffi.h"
#include "task_stats.h"

namespace emberplus_bench {

namespace {

// Channel 0's fader, as the provider names it in its CHANGE lines.
constexpr const char* kFaderPath = "0.1.0.0";

long hwm_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

void reset_hwm() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// What the engine's callbacks saw during one run.
struct EngineRun {
    std::mutex mu;
    std::condition_variable cv;
    int connected_reports = 0;  // the first comes with the channel list, the second ends the drain
    Clock::time_point connected_at;
    Clock::time_point drained_at;
    Clock::time_point discovery_done_at;
    Clock::time_point mapped_at;
    std::string summary;
    long subscribed = -1;
    int keep_alives = 0;
};
std::atomic<EngineRun*> g_run{nullptr};

void on_state(const char*, const char* text) {
    EngineRun* run = g_run.load();
    if (run == nullptr || std::string_view(text).find("\"connected\":true") == std::string_view::npos) {
        return;
    }
    std::lock_guard lock(run->mu);
    ++run->connected_reports;
    if (run->connected_reports == 1) {
        run->connected_at = Clock::now();
    } else if (run->connected_reports == 2) {
        run->drained_at = Clock::now();
    }
    run->cv.notify_all();
}

void on_log(int, const char* text) {
    EngineRun* run = g_run.load();
    const std::string_view line(text);
    if (run == nullptr) {
        return;
    }
    std::lock_guard lock(run->mu);
    if (line.rfind("EmberPlus: discovery done", 0) == 0) {
        run->discovery_done_at = Clock::now();
        run->summary = text;
    } else if (line.rfind("EmberPlus discovered ", 0) == 0) {
        run->mapped_at = Clock::now();
    } else if (line.rfind("EmberPlus: subscribing to ", 0) == 0) {
        run->subscribed = std::atol(text + 26);
    } else if (line.rfind("EmberPlus: proactive KA sent", 0) == 0) {
        ++run->keep_alives;
    }
}

// Waits for the first "connected" report and takes the discovery's figures from the run.
bool await_connected(EngineRun& run, Clock::time_point t0, EngineFigures& f) {
    std::unique_lock lock(run.mu);
    const bool connected =
        run.cv.wait_for(lock, std::chrono::seconds(300), [&] { return run.connected_reports > 0; });
    if (connected) {
        f.ms = ms_between(t0, run.connected_at);
        f.mapping_ms = ms_between(run.discovery_done_at, run.mapped_at);
        f.publishing_ms = ms_between(run.mapped_at, run.connected_at);
    }
    std::sscanf(run.summary.c_str(), "EmberPlus: discovery done -- %ld total params, %ld", &f.params,
                &f.requests);
    return connected;
}

// The user's first move, as soon as the strips are shown, then the end of the drain.
void follow_drain(EngineRun& run, const Follow& follow, EngineFigures& f) {
    const auto written_at = Clock::now();
    ember_set_fader("bench", 0, follow.written_db);
    const std::string change =
        std::string("CHANGE ") + kFaderPath + " " + std::to_string(std::lround(follow.written_db * 100));
    const auto changed_at = wait_for_line(follow.provider_out, change, std::chrono::seconds(300));
    if (changed_at) {
        f.write_ms = ms_between(written_at, *changed_at);
    }
    std::unique_lock lock(run.mu);
    if (run.cv.wait_for(lock, std::chrono::seconds(300), [&] { return run.connected_reports > 1; })) {
        f.drain_ms = ms_between(run.connected_at, run.drained_at);
    }
    f.subscribed = run.subscribed;
}

// The worker thread's wake-ups and CPU over a quiet spell; this thread, asleep, is left out.
void watch_idle(EngineRun& run, int idle_s, EngineFigures& f) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    const int keep_alives = [&] {
        std::lock_guard lock(run.mu);
        return run.keep_alives;
    }();
    const TaskStats before = task_stats(::getpid(), ::getpid());
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    const TaskStats after = task_stats(::getpid(), ::getpid());
    f.idle_s = ms_since(from) / 1000.0;
    f.idle_sleeps = static_cast<double>(after.sleeps - before.sleeps);
    f.idle_run_ns = static_cast<double>(after.run_ns - before.run_ns);
    std::lock_guard lock(run.mu);
    f.idle_keep_alives = run.keep_alives - keep_alives;
}

EngineFigures run_engine_here(const std::string& port, const Follow& follow) {
    EngineRun run;
    reset_hwm();
    const long base_kb = hwm_kb();
    g_run = &run;
    const auto t0 = Clock::now();
    ember_connect("bench", ("127.0.0.1:" + port).c_str());
    EngineFigures f;
    const bool connected = await_connected(run, t0, f);
    f.peak_kb = hwm_kb() - base_kb;
    if (connected && follow.drain) {
        follow_drain(run, follow, f);
    }
    if (connected && follow.idle_s > 0) {
        watch_idle(run, follow.idle_s, f);
    }
    ember_disconnect("bench");
    g_run = nullptr;
    return f;
}

}  // namespace

void watch_engine() {
    ember_init(on_state);
    ember_log_init(on_log);
}

EngineFigures run_engine(const std::string& port, const Follow& follow) {
    int pipe_fds[2];
    EngineFigures f;
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return f;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const EngineFigures child = run_engine_here(port, follow);
        const ssize_t written = ::write(pipe_fds[1], &child, sizeof(child));
        ::_exit(written == sizeof(child) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    if (pid > 0 && ::read(pipe_fds[0], &f, sizeof(f)) != sizeof(f)) {
        f = EngineFigures{};
    }
    ::close(pipe_fds[0]);
    if (pid > 0) {
        ::waitpid(pid, nullptr, 0);
    }
    return f;
}

}  // namespace emberplus_bench
