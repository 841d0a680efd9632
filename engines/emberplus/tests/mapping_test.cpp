/*
 * Runs hand-built lists of discovered parameters through the channel mapping and checks the strips
 * that come out. Four small builders make one parameter of each value type, and map() passes them
 * on with the node names, so a case is a set of OIDs, identifiers and values. Where a parameter
 * sits in the OID tree decides which fader a switch or label belongs to, so the paths matter as
 * much as the names. The remaining cases score single identifiers, detect the vendor, and apply
 * later updates to a state filled in by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "emberplus/ember_mapping.h"

namespace emberplus {
namespace {

using glow::DiscoveredParam;
using glow::Oid;

// Sets real_value as well, so both number fields agree; the other builders fill just the field of
// their own type.
DiscoveredParam integer(Oid oid, const char* id, std::int64_t v) {
    DiscoveredParam p;
    p.oid = std::move(oid);
    p.identifier = id;
    p.value_type = 1;
    p.integer_value = v;
    p.real_value = static_cast<double>(v);
    return p;
}
DiscoveredParam real(Oid oid, const char* id, double v) {
    DiscoveredParam p;
    p.oid = std::move(oid);
    p.identifier = id;
    p.value_type = 2;
    p.real_value = v;
    return p;
}
DiscoveredParam boolean(Oid oid, const char* id, bool v) {
    DiscoveredParam p;
    p.oid = std::move(oid);
    p.identifier = id;
    p.value_type = 4;
    p.bool_value = v;
    return p;
}
DiscoveredParam text(Oid oid, const char* id, const char* v) {
    DiscoveredParam p;
    p.oid = std::move(oid);
    p.identifier = id;
    p.value_type = 3;
    p.string_value = v;
    return p;
}

// The fixed names "mf3" and "mf4" are what the node names in LawoMfKeys are matched against.
std::vector<EmberChannelState> map(const std::vector<DiscoveredParam>& params, const NodeIdentifiers& nodes,
                                   EmberVendor vendor = EmberVendor::Unknown) {
    return map_channels(params, nodes, vendor, "mf3", "mf4");
}

// The score ranks identifiers that compete for one role: motor_dB_value at 90 beats
// Manual-dB-Value at 50. The spellings mix case, spaces, dashes and underscores, and an unknown
// name such as "gain" gives None with score 0.
TEST(Mapping, RoleTable) {
    const std::tuple<const char*, Role, int> cases[] = {
        {"Fader", Role::Fader, 100},
        {"motor_dB_value", Role::Fader, 90},
        {"Manual-dB-Value", Role::Fader, 50},
        {"Channel On", Role::On, 100},
        {"ON", Role::On, 10},
        {"pfl1_active", Role::Pfl, 100},
        {"PFL 1", Role::Pfl, 90},
        {"pfl", Role::Pfl, 80},
        {"Cue", Role::Pfl, 70},
        {"label", Role::Label, 100},
        {"Line_1", Role::Label, 60},
        {"gain", Role::None, 0},
    };
    for (const auto& [id, role, score] : cases) {
        const RoleScore rs = identify_role_ex(id);
        // A failed row does not stop the loop; the streamed id tells which row it was.
        EXPECT_EQ(rs.role, role) << id;
        EXPECT_EQ(rs.score, score) << id;
    }
}

// Integer faders count in hundredths: -2000 becomes -20.0, and the range -10000 to 1000 becomes
// -100.0 to 10.0. The label comes from node 1.2, the direct parent of the three parameters, not
// from "channels" above it.
TEST(Mapping, IntegerFaderChannel) {
    DiscoveredParam fader = integer({1, 2, 0}, "fader", -2000);
    fader.has_range = true;
    fader.minimum = -10000;
    fader.maximum = 1000;
    fader.has_access = true;
    fader.access = 3;
    const auto channels = map({fader, boolean({1, 2, 1}, "on", true), boolean({1, 2, 2}, "pfl", false)},
                              {{{1}, "channels"}, {{1, 2}, "Mic 1"}});
    ASSERT_EQ(channels.size(), 1u);
    const auto& c = channels[0];
    EXPECT_EQ(c.fader_type, "integer");
    EXPECT_EQ(c.fader, -20.0);
    EXPECT_EQ(c.fader_min, -100.0);
    EXPECT_EQ(c.fader_max, 10.0);
    EXPECT_EQ(c.label, "Mic 1");
    EXPECT_TRUE(c.on);
    EXPECT_EQ(c.on_oid, (Oid{1, 2, 1}));
    EXPECT_EQ(c.pfl_oid, (Oid{1, 2, 2}));
}

// Both faders sit in node 1, so they make one channel. The motor value wins by its score of 90
// against 50, although the manual value comes first in the list.
TEST(Mapping, BestFaderPerNodeWins) {
    const auto channels = map({real({1, 0}, "manual_db_value", -3), real({1, 1}, "motor_db_value", -7),
                               boolean({1, 2}, "channel_on", false)},
                              {});
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].fader_oid, (Oid{1, 1}));
    EXPECT_EQ(channels[0].fader, -7.0);
    EXPECT_EQ(channels[0].fader_type, "real");
    // With no node names to use, the label falls back to a number counted from 1.
    EXPECT_EQ(channels[0].label, "Ch 1");
}

TEST(Mapping, ChannelRootFoundAboveAFaderSubNode) {
    // channels(1) / ch n (1.n) / fader node (1.n.0) / fader; channel_on and pfl1 in 1.n.
    std::vector<DiscoveredParam> params;
    for (int n = 0; n < 3; ++n) {
        params.push_back(real({1, n, 0, 0}, "fader", -n));
        params.push_back(boolean({1, n, 1}, "channel_on", n == 1));
        params.push_back(boolean({1, n, 2}, "pfl1", false));
    }
    // The labels show where the root was found: "B" is the name of 1.1, the parent of the fader's
    // own node 1.1.0. Only n == 1 has its switch on, so a switch attached to the wrong strip would
    // show.
    const auto channels = map(params, {{{1}, "channels"}, {{1, 0}, "A"}, {{1, 1}, "B"}, {{1, 2}, "C"}});
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[1].label, "B");
    EXPECT_TRUE(channels[1].on);
    EXPECT_EQ(channels[2].id, 2);
}

// A plain "on" scores 10, too little to move the channel root from 1.n.0 up to 1.n, where the
// switch sits. The faders still give two channels, but without a switch.
TEST(Mapping, LowScoreOnIsNotTakenFromAbove) {
    std::vector<DiscoveredParam> params;
    for (int n = 0; n < 2; ++n) {
        params.push_back(real({1, n, 0, 0}, "fader", 0));
        params.push_back(boolean({1, n, 1}, "on", true));
    }
    const auto channels = map(params, {{{1, 0, 0}, "faderblock"}});
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].label, "faderblock");  // rooted at the fader's own node
    EXPECT_TRUE(channels[0].on_oid.empty());
    EXPECT_FALSE(channels[0].on_writable);
}

// The switch sits one level below the fader's node, at 1.5.0. Its name is all that differs between
// the two calls: "on" is ignored there, "channel_on" is taken.
TEST(Mapping, SubNodeSwitchesOnlyForFullScore) {
    const auto only_on =
        map({real({1, 0}, "fader", 0), boolean({1, 5, 0}, "on", true), boolean({1, 1}, "pfl", false)}, {});
    ASSERT_EQ(only_on.size(), 1u);
    EXPECT_TRUE(only_on[0].on_oid.empty());
    const auto channel_on =
        map({real({1, 0}, "fader", 0), boolean({1, 5, 0}, "channel_on", true), boolean({1, 1}, "pfl", false)},
            {});
    EXPECT_EQ(channel_on[0].on_oid, (Oid{1, 5, 0}));
}

// The text under the "User_Label" node wins over the strip's node name, although "line1" is not
// itself called a label. Its OID is kept, which lets a later update find the channel.
TEST(Mapping, LabelsFromUserLabelNodesAndFallbacks) {
    const auto labelled =
        map({real({1, 0}, "fader", 0), boolean({1, 1}, "pfl", false), text({1, 3, 0}, "line1", "Host")},
            {{{1}, "Strip"}, {{1, 3}, "User_Label"}});
    EXPECT_EQ(labelled[0].label, "Host");
    EXPECT_EQ(labelled[0].label_oid, (Oid{1, 3, 0}));
    const auto unnamed = map({real({1, 0}, "fader", 0), boolean({1, 1}, "pfl", false)}, {});
    EXPECT_EQ(unnamed[0].label, "Ch 1");
}

// Dashes and case in the company name do not matter, and "dhd lawo" shows that DHD wins when both
// names occur. The version is read even when the vendor stays unknown.
TEST(Mapping, IdentityAndVendor) {
    const NodeIdentifiers nodes = {{{0}, "Identity"}};
    const std::pair<const char*, EmberVendor> cases[] = {
        {"Lawo GmbH", EmberVendor::Lawo}, {"DHD audio", EmberVendor::Dhd}, {"L-A-W-O", EmberVendor::Lawo},
        {"dhd lawo", EmberVendor::Dhd},   {"", EmberVendor::Unknown},      {"Acme", EmberVendor::Unknown},
    };
    for (const auto& [company, vendor] : cases) {
        const auto id =
            detect_identity({text({0, 0}, "company", company), text({0, 1}, "Version", "2.1")}, nodes);
        EXPECT_EQ(id.vendor, vendor) << company;
        EXPECT_EQ(id.fw_version, "2.1");
    }
    // The empty third field leaves no gap or brackets in the text.
    EXPECT_EQ((DeviceIdentity{EmberVendor::Dhd, "ACME", "", "2.1"}).describe(), "DHD (ACME) v2.1");
    EXPECT_EQ(DeviceIdentity{}.describe(), "unknown");
}

// Both parameters are called "key", so the name of the parent node has to tell them apart: "MF3"
// gives the write target for ON, "mf-4" the one for PFL. There is no switch parameter in this
// tree, so the keys alone make ON and PFL writable.
TEST(Mapping, LawoMfKeys) {
    const std::vector<DiscoveredParam> params = {
        real({1, 0}, "fader", 0), boolean({1, 9, 3, 0}, "key", false), boolean({1, 9, 4, 0}, "key", false)};
    const NodeIdentifiers nodes = {{{1}, "ch"}, {{1, 9}, "MF Keys"}, {{1, 9, 3}, "MF3"}, {{1, 9, 4}, "mf-4"}};
    const auto lawo = map(params, nodes, EmberVendor::Lawo);
    ASSERT_EQ(lawo.size(), 1u);
    EXPECT_EQ(lawo[0].on_write_oid, (Oid{1, 9, 3, 0}));
    EXPECT_EQ(lawo[0].pfl_write_oid, (Oid{1, 9, 4, 0}));
    EXPECT_TRUE(lawo[0].on_writable);
    EXPECT_TRUE(lawo[0].pfl_writable);
    // The same tree under another vendor must not use the keys.
    const auto dhd = map(params, nodes, EmberVendor::Dhd);
    EXPECT_TRUE(dhd[0].on_write_oid.empty());
    EXPECT_FALSE(dhd[0].on_writable);
}

// An update finds its channel by OID, and the return value says whether the state changed.
TEST(Mapping, ApplyingUpdates) {
    std::vector<EmberChannelState> channels(1, EmberChannelState::make(0));
    channels[0].fader_oid = {1, 0};
    channels[0].fader_type = "integer";
    channels[0].on_oid = {1, 1};
    channels[0].label_oid = {1, 2};
    // fader_type picks the scaling: -1050 as "integer" is -10.5. The same value sent again is no
    // change.
    EXPECT_TRUE(apply_param_update(channels, integer({1, 0}, "fader", -1050)));
    EXPECT_EQ(channels[0].fader, -10.5);
    EXPECT_FALSE(apply_param_update(channels, integer({1, 0}, "fader", -1050)));
    EXPECT_TRUE(apply_param_update(channels, boolean({1, 1}, "on", true)));
    // An empty label text is not a change.
    EXPECT_FALSE(apply_param_update(channels, text({1, 2}, "label", "")));
    EXPECT_TRUE(apply_param_update(channels, text({1, 2}, "label", "Guest")));
    // An empty OID means that no parameter is assigned, so it must not match a field left without
    // one.
    EXPECT_FALSE(apply_param_update(channels, boolean({}, "x", true)));
    channels[0].fader_type = "real";
    EXPECT_TRUE(apply_param_update(channels, real({1, 0}, "fader", std::nan(""))));
    // NaN is unequal to itself, so the repeated update counts as a change again, unlike the
    // repeated -1050 above.
    EXPECT_TRUE(apply_param_update(channels, real({1, 0}, "fader", std::nan(""))));
}

}  // namespace
}  // namespace emberplus
