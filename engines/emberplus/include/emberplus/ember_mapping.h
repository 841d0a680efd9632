#pragma once
// Recognising a console in a discovered Glow tree: its identity, its channels (fader, ON, PFL,
// label, found by scored identifiers under a channel root) and the Lawo MF keys that stand in for
// ON and PFL; and applying later value reports to the channel list. Pure functions.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "emberplus/ember_client.h"
#include "emberplus/glow_tree.h"

namespace emberplus {

enum class Role : int { None = 0, Label = 1, Fader = 2, On = 3, Pfl = 4 };

struct RoleScore {
    Role role = Role::None;
    int score = 0;
};

using NodeIdentifiers = std::map<glow::Oid, std::string>;

[[nodiscard]] RoleScore identify_role_ex(std::string_view identifier);
// True when `q` is longer than `r` and begins with it.
[[nodiscard]] bool lies_below(const glow::Oid& q, const glow::Oid& r);
[[nodiscard]] DeviceIdentity detect_identity(const std::vector<glow::DiscoveredParam>& params,
                                             const NodeIdentifiers& nodes);
[[nodiscard]] glow::Oid find_mf_key_oid(const glow::Oid& root,
                                        const std::vector<glow::DiscoveredParam>& params,
                                        const NodeIdentifiers& nodes, EmberVendor vendor,
                                        const std::string& key);
[[nodiscard]] std::vector<EmberChannelState> map_channels(const std::vector<glow::DiscoveredParam>& params,
                                                          const NodeIdentifiers& nodes, EmberVendor vendor,
                                                          const std::string& on_key,
                                                          const std::string& pfl_key);
// Applies one reported value to every channel that uses its path; true when anything changed.
bool apply_param_update(std::vector<EmberChannelState>& channels, const glow::DiscoveredParam& p);

}  // namespace emberplus
