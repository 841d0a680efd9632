/*
 * Logs one line per channel that pairs its parameter paths with readable names. Parameter
 * identifiers are gathered first from the discovered list, then describe combines them with the
 * name of the parent node.
 */
#include "channel_log.h"

#include "emberplus/ember_log.h"

namespace emberplus::detail {

using glow::Oid;

namespace {

std::string path_text(const Oid& oid) {
    return oid.empty() ? "(none)" : glow::oid_text(oid);
}

}  // namespace

void log_channel_paths(const std::vector<EmberChannelState>& channels,
                       const std::vector<glow::DiscoveredParam>& params,
                       const std::map<Oid, std::string>& node_ids) {
    // Identifiers only of the paths the channels use; a later report of the same path wins.
    std::map<Oid, std::string> param_ids;
    for (const auto& c : channels) {
        for (const Oid* oid : {&c.on_oid, &c.fader_oid, &c.pfl_oid}) {
            if (!oid->empty()) {
                // Inserts an empty name as a placeholder; channels sharing a path share the entry.
                // The loop over params then fills only paths found here.
                param_ids.try_emplace(*oid);
            }
        }
    }
    for (const auto& p : params) {
        auto it = param_ids.find(p.oid);
        if (it != param_ids.end()) {
            it->second = p.identifier;
        }
    }
    auto describe = [&](const Oid& oid) {
        if (oid.empty()) {
            return std::string("(none)");
        }
        // The parent path drops the last element, {1, 2} for {1, 2, 3}; the early return above
        // keeps end() - 1 valid. An unknown name leaves its side of the slash blank.
        const Oid parent(oid.begin(), oid.end() - 1);
        auto n = node_ids.find(parent);
        auto p = param_ids.find(oid);
        return path_text(oid) + " [" + (n == node_ids.end() ? "" : n->second) + "/" +
               (p == param_ids.end() ? "" : p->second) + "]";
    };
    for (const auto& c : channels) {
        // The write paths are printed bare because their identifiers were not collected.
        ember_log_safe(4, "EmberPlus OIDS ch" + std::to_string(c.id) + " '" + c.label +
                              "'  ON=" + describe(c.on_oid) + "  FADER=" + describe(c.fader_oid) +
                              "  PFL=" + describe(c.pfl_oid) + "  onWrite=" + path_text(c.on_write_oid) +
                              "  pflWrite=" + path_text(c.pfl_write_oid));
    }
}

}  // namespace emberplus::detail
