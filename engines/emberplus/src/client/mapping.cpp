/*
 * Turns the flat list of discovered parameters into mixer channels and keeps these up to date.
 * map_channels scores parameters by identifier, takes the best fader of each node as the seed of a
 * channel, and finds that channel's root by climbing towards a switch. The parameters below a root
 * then fill the channel's label, fader, ON and PFL fields, and MF keys add write paths where the
 * device has them. detect_identity derives the vendor, which decides whether MF keys are looked
 * up. Afterwards apply_param_update matches single updates to channels by the paths stored here.
 */
#include "emberplus/ember_mapping.h"

#include <cmath>
#include <set>

namespace emberplus {

using glow::DiscoveredParam;
using glow::normalize_id;
using glow::Oid;

namespace {

// The empty path is its own parent, which keeps end() - 1 from running before the start.
Oid parent_of(const Oid& oid) {
    return Oid(oid.begin(), oid.end() - (oid.empty() ? 0 : 1));
}

bool is_direct_child(const Oid& q, const Oid& r) {
    return q.size() == r.size() + 1 && lies_below(q, r);
}

// The result points into `nodes` and is valid only as long as that entry; null means the node has
// no known identifier.
const std::string* identifier_of(const NodeIdentifiers& nodes, const Oid& oid) {
    auto it = nodes.find(oid);
    return it == nodes.end() ? nullptr : &it->second;
}

bool node_is(const NodeIdentifiers& nodes, const Oid& oid, std::string_view normalised) {
    const std::string* id = identifier_of(nodes, oid);
    return id != nullptr && normalize_id(*id) == normalised;
}

// A node named "userlabel" strictly between the root and the parameter.
bool under_user_label(const Oid& param, const Oid& root, const NodeIdentifiers& nodes) {
    for (std::size_t len = root.size() + 1; len < param.size(); ++len) {
        if (node_is(nodes, Oid(param.begin(), param.begin() + static_cast<std::ptrdiff_t>(len)),
                    "userlabel")) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool lies_below(const Oid& q, const Oid& r) {
    // The size test comes first and keeps std::equal from reading past the end of `q`. A path is
    // not below itself, and any non-empty path lies below the empty one.
    return q.size() > r.size() && std::equal(r.begin(), r.end(), q.begin());
}

// Scores compete only within a role, but other rules here rest on their values: channel_root
// climbs only to a switch of at least 70, and take_member accepts an ON below 100 only directly
// under the root. Changing a score can therefore move channel roots.
RoleScore identify_role_ex(std::string_view identifier) {
    static const struct {
        const char* id;
        Role role;
        int score;
    } table[] = {
        {"fader", Role::Fader, 100},
        {"motordbvalue", Role::Fader, 90},
        {"manualdbvalue", Role::Fader, 50},
        {"channelon", Role::On, 100},
        {"on", Role::On, 10},
        {"pfl1active", Role::Pfl, 100},
        {"pfl1", Role::Pfl, 90},
        {"pfl", Role::Pfl, 80},
        {"cue", Role::Pfl, 70},
        {"label", Role::Label, 100},
        {"line1", Role::Label, 60},
    };
    const std::string n = normalize_id(identifier);
    for (const auto& row : table) {
        if (n == row.id) {
            return {row.role, row.score};
        }
    }
    return {};
}

// Reads only parameters directly under a node named "identity". With several such nodes the last
// value in the list wins, even an empty one.
DeviceIdentity detect_identity(const std::vector<DiscoveredParam>& params, const NodeIdentifiers& nodes) {
    std::set<Oid> identity_nodes;
    for (const auto& [oid, identifier] : nodes) {
        if (normalize_id(identifier) == "identity") {
            identity_nodes.insert(oid);
        }
    }
    DeviceIdentity identity;
    for (const DiscoveredParam& p : params) {
        if (identity_nodes.empty() || p.oid.size() < 2 || !identity_nodes.contains(parent_of(p.oid))) {
            continue;
        }
        const std::string id = normalize_id(p.identifier);
        if (id == "company") {
            identity.company = p.string_value;
        } else if (id == "product") {
            identity.product = p.string_value;
        } else if (id == "version") {
            identity.fw_version = p.string_value;
        }
    }
    const std::string company = normalize_id(identity.company);
    // The vendor name may stand anywhere in the normalised company, and "dhd" is tried first. With
    // no match the vendor keeps its default.
    if (company.find("dhd") != std::string::npos) {
        identity.vendor = EmberVendor::Dhd;
    } else if (company.find("lawo") != std::string::npos) {
        identity.vendor = EmberVendor::Lawo;
    }
    return identity;
}

namespace {

// Where the MF keys of a channel root are: the key nodes found under an "mfkeys" list two levels
// below each root, in path order, and the first "key" parameter of every node.
struct MfKeyIndex {
    std::map<Oid, std::vector<std::pair<Oid, std::string>>> keys_by_root;  // normalised key names
    // Points into the parameter list given to the constructor, which must outlive the index and
    // stay unchanged.
    std::map<Oid, const DiscoveredParam*> key_param_by_node;

    MfKeyIndex(const std::vector<DiscoveredParam>& params, const NodeIdentifiers& nodes) {
        for (const auto& [oid, identifier] : nodes) {
            if (oid.size() < 2 || !node_is(nodes, parent_of(oid), "mfkeys")) {
                continue;
            }
            Oid root(oid.begin(), oid.end() - 2);
            keys_by_root[std::move(root)].emplace_back(oid, normalize_id(identifier));
        }
        if (keys_by_root.empty()) {
            return;
        }
        for (const DiscoveredParam& p : params) {
            if (!p.oid.empty() && normalize_id(p.identifier) == "key") {
                // try_emplace leaves an existing entry alone, which is what makes the first "key"
                // parameter win.
                key_param_by_node.try_emplace(parent_of(p.oid), &p);
            }
        }
    }

    // Returns the empty path when there is no such key, and for a DHD device without looking.
    [[nodiscard]] Oid find(const Oid& root, EmberVendor vendor, const std::string& key) const {
        if (key.empty() || vendor == EmberVendor::Dhd) {
            return {};
        }
        auto list = keys_by_root.find(root);
        if (list == keys_by_root.end()) {
            return {};
        }
        for (const auto& [node, name] : list->second) {
            if (name != key) {
                continue;
            }
            // A node of the right name but without a "key" parameter does not end the search; a
            // later one of the same name may have it.
            auto p = key_param_by_node.find(node);
            if (p != key_param_by_node.end()) {
                return p->second->oid;
            }
        }
        return {};
    }
};

// Calls `fn` with every proper prefix of `oid` (its ancestors), the root's empty path included.
template <typename Fn>
void for_each_ancestor(const Oid& oid, Fn&& fn) {
    // One buffer grows from call to call, so `fn` must copy the path if it keeps it. For 1.4.7 it
    // sees the empty path, 1 and 1.4.
    Oid prefix;
    prefix.reserve(oid.size());
    for (std::size_t len = 0; len < oid.size(); ++len) {
        fn(static_cast<const Oid&>(prefix));
        prefix.push_back(oid[len]);
    }
}

}  // namespace

Oid find_mf_key_oid(const Oid& root, const std::vector<DiscoveredParam>& params, const NodeIdentifiers& nodes,
                    EmberVendor vendor, const std::string& key) {
    // The same test as in find, made here so that no index is built for nothing. The index serves
    // a single lookup; map_channels builds its own and uses it for all channels.
    if (key.empty() || vendor == EmberVendor::Dhd) {
        return {};
    }
    return MfKeyIndex(params, nodes).find(root, vendor, key);
}

namespace {

// The candidates of a tree: the best ON/PFL score below every node, and one fader per node (the
// best-scoring one, the earlier on a tie), with how many of those faders lie below every node.
struct Candidates {
    std::map<Oid, int> best_switch_below;
    // Index into the parameter list and score of the node's fader.
    std::map<Oid, std::pair<std::size_t, int>> fader_per_node;
    std::map<Oid, std::size_t> faders_below;

    [[nodiscard]] bool switch_below(const Oid& a, int min_score) const {
        auto it = best_switch_below.find(a);
        return it != best_switch_below.end() && it->second >= min_score;
    }
    [[nodiscard]] std::size_t count_faders_below(const Oid& a) const {
        auto it = faders_below.find(a);
        return it == faders_below.end() ? std::size_t{0} : it->second;
    }
};

std::vector<RoleScore> score_roles(const std::vector<DiscoveredParam>& params) {
    std::vector<RoleScore> roles;
    // Result and input share their indexes: roles[i] belongs to params[i], and the functions below
    // rely on it.
    roles.reserve(params.size());
    for (const DiscoveredParam& p : params) {
        roles.push_back(identify_role_ex(p.identifier));
    }
    return roles;
}

Candidates find_candidates(const std::vector<DiscoveredParam>& params, const std::vector<RoleScore>& roles) {
    Candidates found;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Oid& oid = params[i].oid;
        if (oid.size() < 2) {
            continue;
        }
        const RoleScore rs = roles[i];
        if (rs.role == Role::On || rs.role == Role::Pfl) {
            // Writing the score to every ancestor now makes switch_below a single lookup later.
            for_each_ancestor(oid, [&](const Oid& a) {
                auto [it, fresh] = found.best_switch_below.try_emplace(a, rs.score);
                if (!fresh && rs.score > it->second) {
                    it->second = rs.score;
                }
            });
        } else if (rs.role == Role::Fader) {
            auto [it, fresh] = found.fader_per_node.try_emplace(parent_of(oid), i, rs.score);
            // Strictly greater, so on equal scores the earlier parameter stays.
            if (!fresh && rs.score > it->second.second) {
                it->second = {i, rs.score};
            }
        }
    }
    // Counted only once the winners are known: a node holding both "fader" and "motordbvalue"
    // counts as one fader, not two.
    for (const auto& [parent, fader] : found.fader_per_node) {
        for_each_ancestor(params[fader.first].oid, [&](const Oid& a) { ++found.faders_below[a]; });
    }
    return found;
}

// The root of a fader's channel: its own node when a switch lies below it, else the nearest of up to
// four ancestors with a good switch below it that hold no other fader, else its own node again.
Oid channel_root(const Oid& fader_node, const Candidates& candidates) {
    // Here any switch will do, even a plain "on" with its score of 10; climbing below asks for 70.
    if (candidates.switch_below(fader_node, 0)) {
        return fader_node;
    }
    Oid current = fader_node;
    for (int step = 0; step < 4; ++step) {
        // Ends the climb at a top-level node, so the empty path does not become a root.
        if (current.size() < 2) {
            break;
        }
        Oid a = parent_of(current);
        if (candidates.count_faders_below(a) > 1) {
            break;
        }
        current = std::move(a);
        if (candidates.switch_below(current, 70)) {
            return current;
        }
    }
    return fader_node;
}

// The channel roots in path order, each with the parameters of some role below it.
std::map<Oid, std::vector<std::size_t>> members_by_root(const std::vector<DiscoveredParam>& params,
                                                        const std::vector<RoleScore>& roles,
                                                        const Candidates& candidates) {
    std::map<Oid, std::vector<std::size_t>> below_root;
    for (const auto& [node, fader] : candidates.fader_per_node) {
        below_root.try_emplace(channel_root(node, candidates));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (roles[i].role == Role::None) {
            continue;
        }
        // With nested roots a parameter joins each root above it. Members stay in list order,
        // which decides ties in map_channels.
        for_each_ancestor(params[i].oid, [&](const Oid& a) {
            auto it = below_root.find(a);
            if (it != below_root.end()) {
                it->second.push_back(i);
            }
        });
    }
    return below_root;
}

// Takes `p` into the channel in its role; false when the role's rule passes it over.
bool take_member(EmberChannelState& c, bool& label_taken, const DiscoveredParam& p, const RoleScore rs,
                 const Oid& root, const NodeIdentifiers& nodes) {
    switch (rs.role) {
        case Role::Label:
            if (!is_direct_child(p.oid, root) && !under_user_label(p.oid, root, nodes)) {
                return false;
            }
            // The path is kept even when the text is empty, so that a later update can supply it;
            // `label_taken` stays false and the node's identifier serves meanwhile.
            c.label_oid = p.oid;
            if (!p.string_value.empty()) {
                c.label = p.string_value;
                label_taken = true;
            }
            return true;
        case Role::Fader: {
            // Used when the device states no range.
            c.fader_min = -60.0;
            c.fader_max = 10.0;
            c.fader_oid = p.oid;
            c.fader_type = p.value_type == 1 ? "integer" : "real";
            const bool integer = c.fader_type == "integer";
            // Integer faders count in hundredths of a dB: -1250 becomes -12.5. set_fader
            // multiplies by the same 100, so the two must change together.
            c.fader = integer ? static_cast<double>(p.integer_value) / 100.0 : p.real_value;
            c.fader_writable = glow::is_writable(p);
            if (p.has_range) {
                c.fader_min = integer ? p.minimum / 100.0 : p.minimum;
                c.fader_max = integer ? p.maximum / 100.0 : p.maximum;
            }
            return true;
        }
        case Role::On:
            // A plain "on" deeper down is passed over; "channelon", at 100, is accepted at any
            // depth below the root.
            if (rs.score < 100 && !is_direct_child(p.oid, root)) {
                return false;
            }
            c.on_oid = p.oid;
            // A value of another type than boolean reads as off.
            c.on = p.value_type == 4 && p.bool_value;
            c.on_writable = glow::is_writable(p);
            return true;
        case Role::Pfl:
            c.pfl_oid = p.oid;
            c.pfl = p.value_type == 4 && p.bool_value;
            c.pfl_writable = glow::is_writable(p);
            return true;
        case Role::None:
            return true;
    }
    return true;
}

// An MF key makes its switch writable; a switch or fader with nothing to write to is not.
void settle_writability(EmberChannelState& c) {
    if (!c.on_write_oid.empty()) {
        c.on_writable = true;
    }
    if (!c.pfl_write_oid.empty()) {
        c.pfl_writable = true;
    }
    if (c.on_write_oid.empty() && c.on_oid.empty()) {
        c.on_writable = false;
    }
    if (c.pfl_write_oid.empty() && c.pfl_oid.empty()) {
        c.pfl_writable = false;
    }
    if (c.fader_oid.empty()) {
        c.fader_writable = false;
    }
}

}  // namespace

// Every rule below looks things up in indexes built once (by parent path, by ancestor, by channel
// root), so the whole mapping grows with the number of parameters times the depth of their paths.
std::vector<EmberChannelState> map_channels(const std::vector<DiscoveredParam>& params,
                                            const NodeIdentifiers& nodes, EmberVendor vendor,
                                            const std::string& on_key, const std::string& pfl_key) {
    const std::vector<RoleScore> roles = score_roles(params);
    const std::map<Oid, std::vector<std::size_t>> below_root =
        members_by_root(params, roles, find_candidates(params, roles));
    // Built once for all channels, as it scans the whole node and parameter lists.
    const MfKeyIndex mf_keys(params, nodes);
    std::vector<EmberChannelState> channels;
    channels.reserve(below_root.size());
    for (const auto& [root, members] : below_root) {
        // The id equals the position in the result, and the client's setters use the channel
        // number as an index, so the order must not change afterwards.
        EmberChannelState c = EmberChannelState::make(static_cast<std::int32_t>(channels.size()));
        // The best score taken so far for each role; a member that scores no better is passed over.
        int best[5] = {-1, -1, -1, -1, -1};
        // Stays false until a label with text is taken.
        bool label_taken = false;
        for (const std::size_t i : members) {
            const RoleScore rs = roles[i];
            // The score is recorded only if the parameter was taken. A "label" of 100 that
            // take_member refuses thus does not block a "line1" of 60 that it accepts. `best` is
            // indexed by role, so a further role would need a larger array.
            if (rs.score > best[static_cast<int>(rs.role)] &&
                take_member(c, label_taken, params[i], rs, root, nodes)) {
                best[static_cast<int>(rs.role)] = rs.score;
            }
        }
        c.on_write_oid = mf_keys.find(root, vendor, on_key);
        c.pfl_write_oid = mf_keys.find(root, vendor, pfl_key);
        // Needs both write paths, hence after the two lookups.
        settle_writability(c);
        if (!label_taken) {
            // The root's identifier replaces the default "Ch 1" style text when no label parameter
            // had any.
            const std::string* id = identifier_of(nodes, root);
            if (id != nullptr && !id->empty()) {
                c.label = *id;
            }
        }
        channels.push_back(std::move(c));
    }
    return channels;
}

// Returns whether a channel changed, so a repeated value gives false.
bool apply_param_update(std::vector<EmberChannelState>& channels, const DiscoveredParam& p) {
    bool changed = false;
    if (p.oid.empty()) {
        return false;  // would match every unset path
    }
    // The loop goes on after a match, since channels with nested roots can share a parameter.
    for (EmberChannelState& c : channels) {
        if (p.oid == c.label_oid) {
            // An empty text leaves the label as it is.
            if (!p.string_value.empty() && p.string_value != c.label) {
                c.label = p.string_value;
                changed = true;
            }
        } else if (p.oid == c.fader_oid) {
            // The scale follows the type stored at mapping, not that of the update, so the value
            // stays comparable with c.fader.
            const double v =
                c.fader_type == "integer" ? static_cast<double>(p.integer_value) / 100.0 : p.real_value;
            // A NaN is stored and reported as a change each time it arrives.
            if (std::isnan(v) || v != c.fader) {
                c.fader = v;
                changed = true;
            }
        } else if (p.oid == c.on_oid) {
            if (p.bool_value != c.on) {
                c.on = p.bool_value;
                changed = true;
            }
        } else if (p.oid == c.pfl_oid) {
            if (p.bool_value != c.pfl) {
                c.pfl = p.bool_value;
                changed = true;
            }
        }
    }
    return changed;
}

}  // namespace emberplus
