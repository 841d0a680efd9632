// Figures for the Ember+ engine: discovery of a 5,000-parameter tree served by node-emberplus,
// side by side with node-emberplus's own consumer, and BER/Glow/S101 decode throughput.
//   emberplus_bench [peers dir] [bench dir]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "emberplus/ember_client.h"
#include "emberplus/glow_tree.h"
#include "emberplus/s101.h"
#include "emberplus/s101_pump.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChannels = 500;
constexpr int kParamsPerChannel = 10;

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

std::string tree_json() {
    std::ostringstream out;
    out << "[{\"identifier\":\"Bench\",\"children\":[{\"identifier\":\"identity\",\"children\":["
           "{\"identifier\":\"company\",\"value\":\"Lawo GmbH\",\"access\":\"readWrite\"}]},"
           "{\"identifier\":\"channels\",\"children\":[";
    for (int c = 0; c < kChannels; ++c) {
        out << (c ? "," : "") << "{\"identifier\":\"Ch " << c << "\",\"children\":["
            << "{\"identifier\":\"fader\",\"type\":\"integer\",\"value\":-2000,\"minimum\":-10000,"
               "\"maximum\":1000,"
               "\"access\":\"readWrite\"},"
            << "{\"identifier\":\"channel_on\",\"type\":\"boolean\",\"value\":false,\"access\":\"readWrite\"}"
               ","
            << "{\"identifier\":\"pfl1\",\"type\":\"boolean\",\"value\":false,\"access\":\"readWrite\"},"
            << "{\"identifier\":\"label\",\"value\":\"Ch " << c << "\",\"access\":\"readWrite\"}";
        for (int p = 4; p < kParamsPerChannel; ++p) {
            out << ",{\"identifier\":\"gain" << p << "\",\"type\":\"integer\",\"value\":" << p
                << ",\"access\":\"readWrite\"}";
        }
        out << "]}";
    }
    out << "]}]}]";
    return out.str();
}

struct Child {
    pid_t pid = -1;
    int out = -1;
    int in = -1;
    std::string read_line() {
        std::string line;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    void stop() {
        if (in >= 0) {
            ::close(in);
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) {
            ::close(out);
        }
    }
};

Child spawn(std::vector<std::string> args) {
    int in_pipe[2];
    int out_pipe[2];
    Child child;
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawnp(&child.pid, "node", &actions, nullptr, argv.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    child.in = in_pipe[1];
    child.out = out_pipe[0];
    return child;
}

void discovery(const std::string& peers, const std::string& bench) {
    const std::string tree_file = "/tmp/emberplus-bench-tree-" + std::to_string(::getpid()) + ".json";
    std::ofstream(tree_file) << tree_json();
    Child provider = spawn({"node", peers + "/provider.js", "--tree", tree_file});
    const std::string listening = provider.read_line();
    if (listening.rfind("LISTENING ", 0) != 0) {
        std::printf("provider did not start (run 'npm ci' in %s)\n", peers.c_str());
        provider.stop();
        return;
    }
    const std::string port = listening.substr(10);

    std::mutex mu;
    std::condition_variable cv;
    std::size_t channels = 0;
    bool mapped = false;
    reset_hwm();
    const long base_kb = hwm_kb();
    emberplus::EmberPlusClient client("bench", "127.0.0.1:" + port);
    client.setListener(
        [&](const std::vector<emberplus::EmberChannelState>& list, bool connected, bool, const std::string&) {
            if (connected) {
                std::lock_guard lock(mu);
                channels = list.size();
                mapped = true;
                cv.notify_all();
            }
        });
    const auto t0 = Clock::now();
    client.start();
    {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(120), [&] { return mapped; });
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const long peak_kb = hwm_kb();
    client.stop();

    Child node = spawn({"node", bench + "/node_client.js", peers, port});
    const std::string node_line = node.read_line();
    node.stop();
    provider.stop();
    std::remove(tree_file.c_str());

    std::printf("Discovery of %d parameters (%d channels) served by node-emberplus 3.0.8\n",
                kChannels * kParamsPerChannel + 1, kChannels);
    std::printf("  %-28s %10s %16s %10s\n", "consumer", "time ms", "peak memory kB", "result");
    std::printf("  %-28s %10.0f %16ld %7zu ch\n", "emberplus engine", ms, peak_kb - base_kb + 0, channels);
    std::printf("  %-28s (peak is the growth of this process's VmHWM; base %ld kB)\n", "", base_kb);
    long node_ms = 0;
    long node_kb = 0;
    long node_params = 0;
    if (std::sscanf(node_line.c_str(), "NODE_CLIENT %ld %ld %ld", &node_ms, &node_kb, &node_params) == 3) {
        std::printf("  %-28s %10ld %16ld %7ld par\n", "node-emberplus EmberClient", node_ms, node_kb,
                    node_params);
        std::printf("  %-28s (peak is the node process's whole VmHWM)\n", "");
    } else {
        std::printf("  node-emberplus EmberClient: failed (%s)\n", node_line.c_str());
    }
}

void throughput() {
    using namespace emberplus::glow;
    std::vector<Element> channels;
    for (int c = 0; c < kChannels; ++c) {
        std::vector<Element> params;
        for (int p = 0; p < kParamsPerChannel; ++p) {
            Contents contents;
            contents.identifier = "param" + std::to_string(p);
            contents.value = p % 2 ? Value{std::int64_t{-2000 + p}} : Value{-12.75 + p};
            contents.minimum = std::int64_t{-10000};
            contents.maximum = std::int64_t{1000};
            contents.access = 3;
            params.push_back(make_parameter(p, contents));
        }
        channels.push_back(make_node(c, "Ch " + std::to_string(c), std::move(params)));
    }
    const auto payload = encodeGlow(make_root({make_node(0, "root", std::move(channels))}));
    const auto frame = emberplus::s101::wrapInS101(payload);

    auto run = [](const char* name, std::size_t bytes, auto&& once) {
        const auto t0 = Clock::now();
        int rounds = 0;
        while (Clock::now() - t0 < std::chrono::milliseconds(1500)) {
            once();
            ++rounds;
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("  %-34s %8.1f MB/s  (%zu-byte message, %d rounds)\n", name, rounds * bytes / s / 1e6,
                    bytes, rounds);
    };
    std::printf("Decode throughput\n");
    run("BER + Glow (CapturingDomReader)", payload.size(), [&] {
        CapturingDomReader reader;
        (void)reader.feed(payload);
    });
    run("BER + Glow + collectParams", payload.size(), [&] {
        CapturingDomReader reader;
        (void)reader.feed(payload);
        std::vector<DiscoveredParam> params;
        collectParams(reader.front(), params, 0, {});
    });
    std::size_t packets = 0;
    run("S101 decoder (unescape + CRC)", frame.size(), [&] {
        emberplus::s101::S101Decoder decoder([&](std::span<const std::uint8_t>) { ++packets; }, frame.size());
        decoder.feed(frame);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string peers = argc > 1 ? argv[1] : EMBERPLUS_PEERS_DIR;
    const std::string bench = argc > 2 ? argv[2] : EMBERPLUS_BENCH_DIR;
    discovery(peers, bench);
    throughput();
    return 0;
}
