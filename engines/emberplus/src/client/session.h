#pragma once
// One connection attempt of a client's worker: the connection, the reader and pump, and what the
// tree walk finds. Lives on the worker thread only.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "emberplus/ember_client.h"
#include "emberplus/glow_tree.h"
#include "emberplus/s101_pump.h"

namespace emberplus::detail {

struct Session {
    Session(EmberPlusClient& c, Clock& k, net::SocketAddress t) : client(c), clock(k), target(std::move(t)) {}

    EmberPlusClient& client;
    Clock& clock;
    net::SocketAddress target;
    std::unique_ptr<net::ByteStream> socket;
    glow::CapturingDomReader reader;
    std::unique_ptr<net::S101Pump> pump;
    std::int64_t last_keep_alive_ms = 0;
    std::vector<glow::DiscoveredParam> params;
    std::map<glow::Oid, std::string> node_ids;

    void send(const std::vector<std::uint8_t>& frame) { socket->send_bytes(frame.data(), frame.size()); }
    // Sends a keep-alive request when 10 seconds have passed since the last one.
    void keep_alive_check();
};

struct WalkResult {
    std::int32_t requests = 0;
    int depth = 0;
    int recovered = 0;
    int lost = 0;
    bool dead = false;
    bool budget = false;
};

inline constexpr std::size_t kBatchSize = 32;
inline constexpr std::int32_t kRequestBudget = 5000;
inline constexpr int kLevelLimit = 24;
inline constexpr std::int64_t kBatchWaitMs = 4000;
inline constexpr int kBatchPumpMs = 250;

// Walks the tree breadth first from the nodes of the root answer.
[[nodiscard]] WalkResult walk_tree(Session& s, std::vector<glow::Oid> first_level);

}  // namespace emberplus::detail
