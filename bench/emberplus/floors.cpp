// The floors: raw consumers that do only what the engine's discovery and subscriptions cost the
// provider, with no batches, no mapping and nothing published.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>
#include <stdexcept>

#include "bench_emberplus.h"
#include "emberplus/glow_commands.h"
#include "emberplus/glow_tree.h"
#include "emberplus/s101_pump.h"
#include "emberplus/stream_socket.h"

namespace emberplus_bench {

namespace {

constexpr std::size_t kInFlight = 32;
// The engine subscribes fader, ON, PFL and label of each channel: the first four parameters.
constexpr int kSubscribedPerChannel = 4;
constexpr int kDrainMs = 1000;

}  // namespace

// The floor: a consumer that walks the tree breadth first with 32 GetDirectory requests always in
// flight, with no batches, no mapping and no subscriptions. Returns ms until `max_requests`
// requests (or the whole tree) are answered.
double run_floor(const std::string& port, long max_requests, long& requests) {
    using namespace emberplus;
    const auto t0 = Clock::now();
    net::StreamSocket socket;
    socket._connect({"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))});
    socket.configure_for_session();
    SteadyClock clock;
    glow::CapturingDomReader reader;
    net::S101Pump pump(reader, socket, clock);

    std::deque<glow::Oid> queue;
    std::set<glow::Oid> seen;
    std::set<glow::Oid> waiting;
    requests = 0;
    auto send = [&](const glow::Oid& oid) {
        const auto frame = glow::build_command_at(oid, glow::command::GetDirectory);
        socket.send_bytes(frame.data(), frame.size());
        waiting.insert(oid);
        ++requests;
    };
    auto lies_below = [](const glow::Oid& q, const glow::Oid& r) {
        return q.size() > r.size() && std::equal(r.begin(), r.end(), q.begin());
    };
    const auto root_frame = glow::build_root_get_directory();
    socket.send_bytes(root_frame.data(), root_frame.size());
    bool root_answered = false;
    auto last_answer = Clock::now();
    while (!root_answered || !waiting.empty() || (!queue.empty() && requests < max_requests)) {
        while (root_answered && waiting.size() < kInFlight && !queue.empty() && requests < max_requests) {
            send(queue.front());
            queue.pop_front();
        }
        const bool signalled = pump.pump_once(250, nullptr);
        if (reader.empty() && (signalled || Clock::now() - last_answer > std::chrono::seconds(5))) {
            throw std::runtime_error("the provider closed the connection or stopped answering");
        }
        while (!reader.empty()) {
            std::vector<glow::DiscoveredParam> params;
            std::vector<glow::Oid> nodes;
            glow::collect_params(reader.front(), params, 0, {});
            glow::collect_nodes(reader.front(), nodes, nullptr, 0, {});
            reader.pop_front();
            root_answered = true;
            last_answer = Clock::now();
            for (auto it = waiting.begin(); it != waiting.end();) {
                bool answered = false;
                for (const auto& n : nodes) {
                    answered = answered || n == *it || lies_below(n, *it);
                }
                for (const auto& p : params) {
                    answered = answered || lies_below(p.oid, *it);
                }
                it = answered ? waiting.erase(it) : std::next(it);
            }
            for (const auto& n : nodes) {
                if (seen.insert(n).second) {
                    queue.push_back(n);
                }
            }
        }
    }
    return ms_since(t0);
}

// The subscribe floor: on a fresh connection, the Subscribes of the first `paths` channel
// parameters the engine subscribes, sent back to back with nothing read in between, then the same
// 1 s drain of reading. Returns ms for the sends, and for sends and drain together.
std::pair<double, double> run_subscribe_floor(const std::string& port, long paths) {
    using namespace emberplus;
    net::StreamSocket socket;
    socket._connect({"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port))});
    socket.configure_for_session();
    SteadyClock clock;
    glow::CapturingDomReader reader;
    net::S101Pump pump(reader, socket, clock);
    const auto t0 = Clock::now();
    for (long i = 0; i < paths; ++i) {
        const glow::Oid path{0, 1, static_cast<std::int32_t>(i / kSubscribedPerChannel),
                             static_cast<std::int32_t>(i % kSubscribedPerChannel)};
        const auto frame = glow::build_command_at(path, glow::command::Subscribe);
        socket.send_bytes(frame.data(), frame.size());
    }
    const double sent_ms = ms_since(t0);
    const auto drain_start = Clock::now();
    while (ms_since(drain_start) < kDrainMs) {
        if (pump.pump_once(50, nullptr) && reader.empty()) {
            throw std::runtime_error("the provider closed the connection");
        }
        while (!reader.empty()) {
            reader.pop_front();
        }
    }
    return {sent_ms, ms_since(t0)};
}

}  // namespace emberplus_bench
