#include "emberplus/ember_mapping.h"

#include <cmath>
#include <set>

namespace emberplus {

using glow::DiscoveredParam;
using glow::normalizeId;
using glow::Oid;

namespace {

Oid parent_of(const Oid& oid) {
    return Oid(oid.begin(), oid.end() - (oid.empty() ? 0 : 1));
}

bool is_direct_child(const Oid& q, const Oid& r) {
    return q.size() == r.size() + 1 && lies_below(q, r);
}

const std::string* identifier_of(const NodeIdentifiers& nodes, const Oid& oid) {
    auto it = nodes.find(oid);
    return it == nodes.end() ? nullptr : &it->second;
}

bool node_is(const NodeIdentifiers& nodes, const Oid& oid, std::string_view normalised) {
    const std::string* id = identifier_of(nodes, oid);
    return id != nullptr && normalizeId(*id) == normalised;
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
    return q.size() > r.size() && std::equal(r.begin(), r.end(), q.begin());
}

RoleScore identifyRoleEx(std::string_view identifier) {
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
    const std::string n = normalizeId(identifier);
    for (const auto& row : table) {
        if (n == row.id) {
            return {row.role, row.score};
        }
    }
    return {};
}

DeviceIdentity detect_identity(const std::vector<DiscoveredParam>& params, const NodeIdentifiers& nodes) {
    DeviceIdentity identity;
    for (const DiscoveredParam& p : params) {
        if (p.oid.size() < 2 || !node_is(nodes, parent_of(p.oid), "identity")) {
            continue;
        }
        const std::string id = normalizeId(p.identifier);
        if (id == "company") {
            identity.company = p.stringValue;
        } else if (id == "product") {
            identity.product = p.stringValue;
        } else if (id == "version") {
            identity.fwVersion = p.stringValue;
        }
    }
    const std::string company = normalizeId(identity.company);
    if (company.find("dhd") != std::string::npos) {
        identity.vendor = EmberVendor::Dhd;
    } else if (company.find("lawo") != std::string::npos) {
        identity.vendor = EmberVendor::Lawo;
    }
    return identity;
}

Oid findMfKeyOid(const Oid& root, const std::vector<DiscoveredParam>& params, const NodeIdentifiers& nodes,
                 EmberVendor vendor, const std::string& key) {
    if (key.empty() || vendor == EmberVendor::Dhd) {
        return {};
    }
    for (const auto& [oid, identifier] : nodes) {
        if (oid.size() != root.size() + 2 || !lies_below(oid, root) || normalizeId(identifier) != key ||
            !node_is(nodes, parent_of(oid), "mfkeys")) {
            continue;
        }
        for (const DiscoveredParam& p : params) {
            if (is_direct_child(p.oid, oid) && normalizeId(p.identifier) == "key") {
                return p.oid;
            }
        }
    }
    return {};
}

std::vector<EmberChannelState> map_channels(const std::vector<DiscoveredParam>& params,
                                            const NodeIdentifiers& nodes, EmberVendor vendor,
                                            const std::string& on_key, const std::string& pfl_key) {
    // Candidates.
    std::vector<std::pair<const DiscoveredParam*, int>> switches;
    std::vector<std::pair<const DiscoveredParam*, int>> faders;
    for (const DiscoveredParam& p : params) {
        if (p.oid.size() < 2) {
            continue;
        }
        const RoleScore rs = identifyRoleEx(p.identifier);
        if (rs.role == Role::On || rs.role == Role::Pfl) {
            switches.emplace_back(&p, rs.score);
        } else if (rs.role == Role::Fader) {
            faders.emplace_back(&p, rs.score);
        }
    }
    // One fader per node, the best-scoring one (the earlier on a tie).
    std::map<Oid, std::pair<const DiscoveredParam*, int>> per_node;
    for (const auto& f : faders) {
        const Oid parent = parent_of(f.first->oid);
        auto it = per_node.find(parent);
        if (it == per_node.end() || f.second > it->second.second) {
            per_node[parent] = f;
        }
    }
    std::vector<Oid> fader_parents;
    for (const auto& [parent, f] : per_node) {
        fader_parents.push_back(parent);
    }
    auto faders_below = [&](const Oid& a) {
        std::size_t n = 0;
        for (const auto& [parent, f] : per_node) {
            if (lies_below(f.first->oid, a)) {
                ++n;
            }
        }
        return n;
    };
    auto switch_below = [&](const Oid& a, int min_score) {
        for (const auto& s : switches) {
            if (s.second >= min_score && lies_below(s.first->oid, a)) {
                return true;
            }
        }
        return false;
    };
    std::set<Oid> roots;
    for (const Oid& p : fader_parents) {
        if (switch_below(p, 0)) {
            roots.insert(p);
            continue;
        }
        Oid current = p;
        std::optional<Oid> found;
        for (int step = 0; step < 4 && !found; ++step) {
            if (current.size() < 2) {
                break;
            }
            const Oid a = parent_of(current);
            if (faders_below(a) > 1) {
                break;
            }
            current = a;
            if (switch_below(a, 70)) {
                found = a;
            }
        }
        roots.insert(found ? *found : p);
    }

    std::vector<EmberChannelState> channels;
    for (const Oid& root : roots) {
        EmberChannelState c = EmberChannelState::make(static_cast<std::int32_t>(channels.size()));
        int best[5] = {-1, -1, -1, -1, -1};
        bool label_taken = false;
        for (const DiscoveredParam& p : params) {
            if (!lies_below(p.oid, root)) {
                continue;
            }
            const RoleScore rs = identifyRoleEx(p.identifier);
            if (rs.role == Role::None || rs.score <= best[static_cast<int>(rs.role)]) {
                continue;
            }
            switch (rs.role) {
                case Role::Label:
                    if (!is_direct_child(p.oid, root) && !under_user_label(p.oid, root, nodes)) {
                        continue;
                    }
                    c.labelOid = p.oid;
                    if (!p.stringValue.empty()) {
                        c.label = p.stringValue;
                        label_taken = true;
                    }
                    break;
                case Role::Fader: {
                    c.faderMin = -60.0;
                    c.faderMax = 10.0;
                    c.faderOid = p.oid;
                    c.faderType = p.valueType == 1 ? "integer" : "real";
                    const bool integer = c.faderType == "integer";
                    c.fader = integer ? static_cast<double>(p.integerValue) / 100.0 : p.realValue;
                    c.faderWritable = glow::is_writable(p);
                    if (p.hasRange) {
                        c.faderMin = integer ? p.minimum / 100.0 : p.minimum;
                        c.faderMax = integer ? p.maximum / 100.0 : p.maximum;
                    }
                    break;
                }
                case Role::On:
                    if (rs.score < 100 && !is_direct_child(p.oid, root)) {
                        continue;
                    }
                    c.onOid = p.oid;
                    c.on = p.valueType == 4 && p.boolValue;
                    c.onWritable = glow::is_writable(p);
                    break;
                case Role::Pfl:
                    c.pflOid = p.oid;
                    c.pfl = p.valueType == 4 && p.boolValue;
                    c.pflWritable = glow::is_writable(p);
                    break;
                case Role::None:
                    break;
            }
            best[static_cast<int>(rs.role)] = rs.score;
        }
        c.onWriteOid = findMfKeyOid(root, params, nodes, vendor, on_key);
        c.pflWriteOid = findMfKeyOid(root, params, nodes, vendor, pfl_key);
        if (!c.onWriteOid.empty()) {
            c.onWritable = true;
        }
        if (!c.pflWriteOid.empty()) {
            c.pflWritable = true;
        }
        if (c.onWriteOid.empty() && c.onOid.empty()) {
            c.onWritable = false;
        }
        if (c.pflWriteOid.empty() && c.pflOid.empty()) {
            c.pflWritable = false;
        }
        if (c.faderOid.empty()) {
            c.faderWritable = false;
        }
        if (!label_taken) {
            const std::string* id = identifier_of(nodes, root);
            if (id != nullptr && !id->empty()) {
                c.label = *id;
            }
        }
        channels.push_back(std::move(c));
    }
    return channels;
}

bool applyParamUpdate(std::vector<EmberChannelState>& channels, const DiscoveredParam& p) {
    bool changed = false;
    if (p.oid.empty()) {
        return false;  // would match every unset path
    }
    for (EmberChannelState& c : channels) {
        if (p.oid == c.labelOid) {
            if (!p.stringValue.empty() && p.stringValue != c.label) {
                c.label = p.stringValue;
                changed = true;
            }
        } else if (p.oid == c.faderOid) {
            const double v =
                c.faderType == "integer" ? static_cast<double>(p.integerValue) / 100.0 : p.realValue;
            if (std::isnan(v) || v != c.fader) {
                c.fader = v;
                changed = true;
            }
        } else if (p.oid == c.onOid) {
            if (p.boolValue != c.on) {
                c.on = p.boolValue;
                changed = true;
            }
        } else if (p.oid == c.pflOid) {
            if (p.boolValue != c.pfl) {
                c.pfl = p.boolValue;
                changed = true;
            }
        }
    }
    return changed;
}

}  // namespace emberplus
