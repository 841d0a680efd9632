/*
 * Walks a device's Ember+ tree breadth first and gathers its parameters and node identifiers in
 * the Session. walk_tree holds one level of node paths at a time; ask_level sends a GetDirectory
 * request per node in batches, and Batch::run pumps the connection until the answers are in or the
 * wait is over. Answers pass through Batch::handle_root, which also fills the next level. Nodes
 * left unanswered get a second try through ask_again. WalkResult carries the counters and the
 * `budget` and `dead` flags by which the helpers tell walk_tree to end early; what was found until
 * then stays in the Session.
 */
#include <set>

#include "emberplus/glow_commands.h"
#include "session.h"

namespace emberplus::detail {

using glow::Oid;

namespace {

// Holds references to locals of walk_tree, so it must not outlive that call; `next_level` is the
// very vector that walk_tree clears before a level.
struct Batch {
    Session& s;
    WalkResult& result;
    std::set<Oid>& seen;
    std::vector<Oid>& next_level;
    std::string on_key;
    std::string pfl_key;

    // Nodes under an MF key list are walked only for the configured keys.
    bool descend_into(const Oid& node) const {
        if (node.size() < 2) {
            return true;
        }
        auto self = s.node_ids.find(node);
        auto parent = s.node_ids.find(Oid(node.begin(), node.end() - 1));
        // A node is walked when its own or its parent's identifier is unknown, so a missing name
        // cannot hide a subtree.
        if (self == s.node_ids.end() || parent == s.node_ids.end() ||
            glow::normalize_id(parent->second) != "mfkeys") {
            return true;
        }
        const std::string id = glow::normalize_id(self->second);
        return id == on_key || id == pfl_key;
    }

    void handle_root(const glow::Element& root, std::set<Oid>& waiting) {
        try {
            // Marks where this root's parameters begin, so that older ones are not taken for an
            // answer below.
            const std::size_t first_new = s.params.size();
            glow::collect_params(root, s.params, 0, {});
            std::vector<Oid> nodes;
            glow::collect_nodes(root, nodes, &s.node_ids, 0, {});
            // A request counts as answered once the root holds the node itself or something below
            // it: with 1.2 waiting, a parameter 1.2.5 settles it and a node 1.3 does not.
            for (auto it = waiting.begin(); it != waiting.end();) {
                bool answered = false;
                for (const Oid& n : nodes) {
                    if (n == *it || lies_below(n, *it)) {
                        answered = true;
                        break;
                    }
                }
                for (std::size_t i = first_new; !answered && i < s.params.size(); ++i) {
                    answered = lies_below(s.params[i].oid, *it);
                }
                it = answered ? waiting.erase(it) : std::next(it);
            }
            for (const Oid& n : nodes) {
                // The filter comes before the insert, so a node it turns down stays out of `seen`
                // and can still be taken if reported again. `seen` keeps a node from being queued
                // twice.
                if (descend_into(n) && seen.insert(n).second) {
                    next_level.push_back(n);
                }
            }
        } catch (const std::exception&) {
            // What was collected before the throw stays, and requests not yet crossed off remain
            // in `waiting`.
            ember_log_safe(2, "EmberPlus: skipping node (decode error)");
        }
    }

    static bool lies_below(const Oid& q, const Oid& r) {
        return q.size() > r.size() && std::equal(r.begin(), r.end(), q.begin());
    }

    // Sends the batch and waits for answers; false when the connection died.
    bool run(const std::vector<Oid>& oids, std::vector<Oid>& unanswered) {
        s.reader.clear_root();
        std::set<Oid> waiting;
        for (const Oid& oid : oids) {
            try {
                s.send(glow::build_command_at(oid, glow::command::GetDirectory));
            } catch (const net::Exception&) {
                // A failed send ends the whole batch, while a path that cannot be encoded costs
                // only that node, which is then not waited for.
                return false;
            } catch (const std::exception&) {
                ember_log_safe(2, "EmberPlus: skipping node (encode error)");
                continue;
            }
            ++result.requests;
            waiting.insert(oid);
        }
        // The limit of kBatchWaitMs runs from here for the batch as a whole, not per request.
        const std::int64_t started = s.clock.now_ms();
        while (!waiting.empty() && !s.client.stop_requested()) {
            const bool signalled = s.pump->pump_once(kBatchPumpMs, nullptr);
            if (s.reader.empty()) {
                // A signal that leaves no root to read is taken as a dead connection; without a
                // signal it was just a quiet interval.
                if (signalled) {
                    return false;
                }
            } else {
                while (!s.reader.empty()) {
                    handle_root(s.reader.front(), waiting);
                    s.reader.pop_front();
                }
            }
            if (s.clock.now_ms() - started > kBatchWaitMs) {
                break;
            }
            s.keep_alive_check();
        }
        // A stop request or a timeout ends up here too and still returns true, so callers test
        // stop_requested() themselves.
        unanswered.assign(waiting.begin(), waiting.end());
        return true;
    }
};

// The batch of a level's nodes that starts at `at`.
std::vector<Oid> batch_at(const std::vector<Oid>& oids, std::size_t at) {
    // The min cuts the last batch short: were kBatchSize 10, 25 paths would give 10, 10 and 5.
    // `at` must not lie past the end.
    return {oids.begin() + static_cast<std::ptrdiff_t>(at),
            oids.begin() + static_cast<std::ptrdiff_t>(std::min(oids.size(), at + kBatchSize))};
}

// Asks for every node of a level, batch by batch; the ones left unanswered go into `retry`.
// Returns how many were asked for.
std::size_t ask_level(Session& s, Batch& batch, WalkResult& result, const std::vector<Oid>& level,
                      std::vector<Oid>& retry) {
    std::size_t sent = 0;
    for (std::size_t at = 0; at < level.size(); at += kBatchSize) {
        if (s.client.stop_requested()) {
            break;
        }
        // Tested between batches only, so the last one may overshoot the budget by up to
        // kBatchSize - 1 requests.
        if (result.requests >= kRequestBudget) {
            ember_log_safe(2, "EmberPlus: GetDirectory budget (" + std::to_string(kRequestBudget) +
                                  ") exhausted — stopping discovery");
            result.budget = true;
            break;
        }
        const std::vector<Oid> oids = batch_at(level, at);
        std::vector<Oid> missing;
        sent += oids.size();
        if (!batch.run(oids, missing)) {
            ember_log_safe(2, "EmberPlus: socket died during discovery");
            result.dead = true;
            break;
        }
        retry.insert(retry.end(), missing.begin(), missing.end());
    }
    return sent;
}

// Asks once more for the nodes a level left unanswered; one unanswered twice is skipped with its
// subtree.  Returns how many answered this time.
std::size_t ask_again(Session& s, Batch& batch, WalkResult& result, const std::vector<Oid>& retry) {
    std::size_t answered = 0;
    for (std::size_t at = 0; at < retry.size(); at += kBatchSize) {
        if (s.client.stop_requested()) {
            break;
        }
        // Retries draw on the same budget. Nodes not asked again because of it count neither as
        // recovered nor as lost.
        if (result.requests >= kRequestBudget) {
            result.budget = true;
            break;
        }
        const std::vector<Oid> oids = batch_at(retry, at);
        std::vector<Oid> missing;
        if (!batch.run(oids, missing)) {
            ember_log_safe(2, "EmberPlus: socket died during retry");
            result.dead = true;
            break;
        }
        const std::size_t recovered = oids.size() - missing.size();
        result.recovered += static_cast<int>(recovered);
        answered += recovered;
        result.lost += static_cast<int>(missing.size());
        for (const Oid& oid : missing) {
            ember_log_safe(2, "EmberPlus: GetDirectory@" + glow::oid_text(oid) +
                                  " timed out twice — skipping node and its subtree");
        }
    }
    return answered;
}

}  // namespace

WalkResult walk_tree(Session& s, std::vector<Oid> level) {
    WalkResult result;
    // Seeded with the starting level, so that an answer naming one of those nodes does not queue
    // it again.
    std::set<Oid> seen(level.begin(), level.end());
    std::vector<Oid> next;
    // The key names are copied once; a change made during the walk does not affect it.
    Batch batch{s, result, seen, next, lawo_on_key(), lawo_pfl_key()};
    int level_number = 1;
    while (!level.empty()) {
        if (s.client.stop_requested()) {
            break;
        }
        next.clear();
        std::vector<Oid> retry;
        const std::size_t sent = ask_level(s, batch, result, level, retry);
        if (result.dead) {
            break;
        }
        // Still unanswered after both rounds: with 12 sent, 5 left for retry and 3 of them
        // recovered, this is 2.
        const std::size_t unanswered = retry.size() - ask_again(s, batch, result, retry);
        if (result.dead) {
            break;
        }
        // Set only after both rounds, so a connection that dies within a level leaves the depth of
        // the level before.
        result.depth = level_number;
        if (result.budget) {
            break;
        }
        // Not one answer in two rounds means a dead session even though the socket reported
        // nothing; a single answer is enough to go on.
        if (sent > 0 && sent == unanswered) {
            ember_log_safe(2, "EmberPlus: entire level of " + std::to_string(sent) +
                                  " requests timed out — session dead");
            result.dead = true;
            break;
        }
        if (next.empty() || level_number == kLevelLimit) {
            break;
        }
        level = next;
        ++level_number;
    }
    return result;
}

}  // namespace emberplus::detail
