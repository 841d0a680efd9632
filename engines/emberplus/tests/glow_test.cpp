/*
 * Checks the Glow layer from bytes to meaning and back. Trees are built by hand or taken from a
 * captured answer, passed through the reader, and then walked for parameters, nodes and a text
 * dump; client commands are unframed and decoded the same way. Most trees are encoded first, so
 * those tests cover encoder and reader together, while the rest hand elements straight to the
 * walk. The limits and the treatment of odd input are pinned by exact numbers.
 */
#include <gtest/gtest.h>

#include "emberplus/glow.h"
#include "emberplus/glow_commands.h"
#include "emberplus/glow_tree.h"
#include "emberplus/s101.h"
#include "hex.h"

namespace emberplus::glow {
namespace {

using test::hex;

// Leaves range and access unset, so a test that needs them adds them itself.
Contents param(const char* identifier, Value value) {
    Contents c;
    c.identifier = identifier;
    c.value = std::move(value);
    return c;
}

std::vector<Element> decode_all(std::span<const std::uint8_t> bytes) {
    CapturingDomReader reader;
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(reader.feed(bytes), ber::ReadError::None);
    std::vector<Element> out;
    while (!reader.empty()) {
        // Copied out before the pop, which ends the life of the front element.
        out.push_back(reader.front());
        reader.pop_front();
    }
    return out;
}

// The payload of one S101 frame built by the client.
std::vector<std::uint8_t> payload_of(const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> payload;
    s101::S101Decoder decoder(
        [&](std::span<const std::uint8_t> p) { payload.assign(p.begin() + 9, p.end()); });
    decoder.feed(frame);
    return payload;
}

// Answer bytes captured from node-emberplus 3.0.8 for a GetDirectory on /0/1/0 of the test tree.
constexpr const char* kProviderAnswer =
    "6081ab6b81a8a0336931a0060d0400010000a1273125a0070c056661646572a2040202f830a3040202d8f0a404020203e8a50302"
    "0103"
    "ad03020101a02b6929a0060d0400010001a11f311da00c0c0a6368616e6e656c5f6f6ea203010100a503020103ad03020104a025"
    "692"
    "3a0060d0400010002a1193117a0060c0470666c31a203010100a503020103ad03020104a01d6a1ba0060d0400010003a111310fa"
    "008"
    "0c066d666b657973a3030101ff";

TEST(GlowReader, DecodesProviderAnswer) {
    auto roots = decode_all(hex(kProviderAnswer));
    ASSERT_EQ(roots.size(), 1u);
    std::vector<DiscoveredParam> params;
    // The walk starts at depth 0 with an empty path, yet the results carry full paths, because
    // this answer's elements are qualified.
    collect_params(roots[0], params, 0, {});
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0].oid, (Oid{0, 1, 0, 0}));
    EXPECT_EQ(params[0].identifier, "fader");
    // Type 1 goes with an integer and 4, further down, with a boolean; the matching value field is
    // the one to read.
    EXPECT_EQ(params[0].value_type, 1);
    EXPECT_EQ(params[0].integer_value, -2000);
    EXPECT_TRUE(params[0].has_range);
    EXPECT_EQ(params[0].minimum, -10000.0);
    EXPECT_EQ(params[0].maximum, 1000.0);
    EXPECT_TRUE(params[0].has_access);
    EXPECT_EQ(params[0].access, 3);
    EXPECT_EQ(params[1].identifier, "channel_on");
    EXPECT_EQ(params[1].value_type, 4);
    EXPECT_FALSE(params[1].bool_value);
    std::vector<Oid> nodes;
    std::map<Oid, std::string> ids;
    collect_nodes(roots[0], nodes, &ids, 0, {});
    ASSERT_EQ(nodes.size(), 1u);
    // Indexing the map adds an empty string for a missing path, so a lost identifier fails the
    // comparison instead of throwing.
    EXPECT_EQ(ids[(Oid{0, 1, 0, 3})], "mfkeys");
}

TEST(GlowReader, MessageSplitOverPacketsIsReadOnce) {
    const auto bytes = hex(kProviderAnswer);
    // Cuts after 1, 8, 15 and so on, with a fresh reader each time. The reader must keep the
    // unfinished part between feeds, report no error for it and deliver nothing until the message
    // is whole.
    for (std::size_t cut = 1; cut < bytes.size(); cut += 7) {
        CapturingDomReader reader;
        ASSERT_EQ(reader.feed(std::span(bytes).first(cut)), ber::ReadError::None);
        EXPECT_TRUE(reader.empty());
        ASSERT_EQ(reader.feed(std::span(bytes).subspan(cut)), ber::ReadError::None);
        EXPECT_EQ(reader.size(), 1u);
    }
}

TEST(GlowReader, NonGlowAndMalformedInputIsCounted) {
    CapturingDomReader reader;
    // Well-formed BER, but its outer tag 30 is not the Glow root tag 60, so it is counted and not
    // queued.
    EXPECT_EQ(reader.feed(hex("30 03 02 01 05")), ber::ReadError::None);
    EXPECT_EQ(reader.stats().not_glow, 1u);
    // The root announces 5 bytes. The inner tag and length use 2 and leave 3, but the inner
    // element claims 9, so the error is clear before more data comes.
    EXPECT_EQ(reader.feed(hex("60 05 6B 09")), ber::ReadError::LengthOverflow);
    EXPECT_EQ(reader.stats().ber_errors, 1u);
    // Also shows that the failed message left nothing behind in the reader; otherwise these bytes
    // would be taken as its continuation.
    EXPECT_EQ(reader.feed(hex("60 00")), ber::ReadError::None);  // empty root: a valid answer
    ASSERT_EQ(reader.size(), 1u);
    EXPECT_TRUE(reader.front().children.empty());
}

TEST(GlowReader, QueueKeepsTheNewestWhenFull) {
    CapturingDomReader reader;
    const auto one = encode_glow(make_root({make_node(1, "a")}));
    // Five messages more than the queue holds: the size stays at the limit and the five displaced
    // ones are counted.
    for (std::size_t i = 0; i < CapturingDomReader::kMaxRoots + 5; ++i) {
        ASSERT_EQ(reader.feed(one), ber::ReadError::None);
    }
    EXPECT_EQ(reader.size(), CapturingDomReader::kMaxRoots);
    EXPECT_EQ(reader.stats().dropped_roots, 5u);
    reader.clear_root();
    EXPECT_TRUE(reader.empty());
}

TEST(GlowWalk, NestedNodesGiveFullPaths) {
    const auto root = make_root(
        {make_node(1, "one", {make_node(2, "two", {make_parameter(3, param("p", std::int64_t{250}))})})});
    auto decoded = decode_all(encode_glow(root));
    ASSERT_EQ(decoded.size(), 1u);
    std::vector<DiscoveredParam> params;
    collect_params(decoded[0], params, 0, {});
    ASSERT_EQ(params.size(), 1u);
    // Each level adds its own number to the path, giving 1, 2, 3. An integer value also fills
    // real_value, so callers can read either.
    EXPECT_EQ(params[0].oid, (Oid{1, 2, 3}));
    EXPECT_EQ(params[0].integer_value, 250);
    EXPECT_EQ(params[0].real_value, 250.0);
    std::vector<Oid> nodes;
    collect_nodes(decoded[0], nodes, nullptr, 0, {});
    // Parents come before their children.
    EXPECT_EQ(nodes, (std::vector<Oid>{{1}, {1, 2}}));
}

TEST(GlowWalk, QualifiedParameterKeepsItsOwnPath) {
    const auto root = make_root({make_node(4, "x"), make_qualified_parameter({1, 5, 7}, param("q", -12.75))});
    auto decoded = decode_all(encode_glow(root));
    std::vector<DiscoveredParam> params;
    collect_params(decoded.at(0), params, 0, {});
    ASSERT_EQ(params.size(), 1u);
    // The path is the parameter's own, untouched by the neighbouring node 4.
    EXPECT_EQ(params[0].oid, (Oid{1, 5, 7}));
    EXPECT_EQ(params[0].real_value, -12.75);
    // Conversion cuts towards zero; rounding down would give -13.
    EXPECT_EQ(params[0].integer_value, -12);
}

TEST(GlowWalk, RangeAndAccessRules) {
    // A range counts only if both ends are numbers of the same kind and the minimum is below the
    // maximum. Equal ends such as 3 and 3 give no range, which spares users a zero span.
    struct Case {
        const char* name;
        Value minimum;
        Value maximum;
        bool has_range;
    } cases[] = {
        {"integers", std::int64_t{-128}, std::int64_t{15}, true},
        {"reals", -1.5, 2.5, true},
        {"mixed", std::int64_t{-128}, 15.0, false},
        {"equal", std::int64_t{3}, std::int64_t{3}, false},
        {"reversed", 4.0, 1.0, false},
        {"strings", std::string("a"), std::string("b"), false},
    };
    for (const Case& c : cases) {
        Contents contents = param("f", std::int64_t{0});
        contents.minimum = c.minimum;
        contents.maximum = c.maximum;
        DiscoveredParam p;
        read_param_value(make_parameter(1, contents), p);
        EXPECT_EQ(p.has_range, c.has_range) << c.name;
    }
    DiscoveredParam none;
    read_param_value(make_parameter(1, param("a", true)), none);
    EXPECT_FALSE(none.has_access);
    // A parameter that states no access counts as writable; access 1 does not.
    EXPECT_TRUE(is_writable(none));
    Contents read_only = param("b", true);
    read_only.access = 1;
    DiscoveredParam ro;
    read_param_value(make_parameter(1, read_only), ro);
    EXPECT_TRUE(ro.has_access);
    EXPECT_FALSE(is_writable(ro));
    DiscoveredParam huge;
    read_param_value(make_parameter(1, param("h", 1e300)), huge);
    // Too large for 64 bits, so the value is held at the maximum. A plain cast would be undefined
    // behaviour.
    EXPECT_EQ(huge.integer_value, std::numeric_limits<std::int64_t>::max());
}

TEST(GlowWalk, DepthLimits) {
    Element inner = make_parameter(0, param("deep", true));
    // Forty nodes put the parameter at depth 41, past the walk's limit, so it is not found
    // although the nodes above it are.
    for (int i = 0; i < 40; ++i) {
        inner = make_node(1, "n", {std::move(inner)});
    }
    const Element root = make_root({std::move(inner)});
    std::vector<DiscoveredParam> params;
    collect_params(root, params, 0, {});
    EXPECT_TRUE(params.empty());
    std::vector<Oid> nodes;
    collect_nodes(root, nodes, nullptr, 0, {});
    EXPECT_EQ(nodes.size(), 32u);  // root at depth 0, nodes at depths 1..32
    int lines = 0;
    dump_types(root, "", 0, [&](const std::string&) { ++lines; });
    // The dump stops earlier than the walk: depths 0 to 12 make 13 lines.
    EXPECT_EQ(lines, 13);
}

TEST(GlowWalk, NegativeNumbersAndOtherElements) {
    // Built by hand to show that the walk goes through an element that is neither node nor
    // parameter. The matrix adds nothing to the path, so its child is {5}.
    Element matrix;
    matrix.type = ber::application(type::Matrix);
    matrix.children.push_back(make_node(5, "inside"));
    const Element root = make_root({make_node(-1, "neg", {make_parameter(1, param("x", true))}),
                                    make_parameter(-3, param("y", true)), std::move(matrix)});
    auto decoded = decode_all(encode_glow(root));
    std::vector<DiscoveredParam> params;
    collect_params(decoded.at(0), params, 0, {});
    // A negative number drops the element and all below it: x has a valid number of its own but
    // sits under node -1.
    EXPECT_TRUE(params.empty());
    std::vector<Oid> nodes;
    collect_nodes(decoded.at(0), nodes, nullptr, 0, {});
    EXPECT_EQ(nodes, (std::vector<Oid>{{5}}));
}

TEST(GlowWalk, DumpNamesElements) {
    const Element root = make_root({make_node(1, "ident"), make_qualified_node({1, 2}, "q")});
    std::vector<std::string> lines;
    dump_types(root, "", 0, [&](const std::string& l) { lines.push_back(l); });
    // Two spaces of indent per depth. The qualified node shows no number, as it has a path
    // instead.
    EXPECT_EQ(lines, (std::vector<std::string>{"<RootElementCollection tag=11>",
                                               "  <Node tag=3> number=1 id='ident'",
                                               "  <QualifiedNode tag=10> id='q'"}));
}

TEST(GlowNormalize, Table) {
    // ASCII letters become lower case, and spaces, hyphens and underscores vanish, so an input of
    // separators alone ends up empty. Bytes outside ASCII pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {" -_ ", ""},
        {"MF 3", "mf3"},
        {"Channel_On", "channelon"},
        {"channel on", "channelon"},
        {"CHANNEL-ON", "channelon"},
        {"Ä1", "Ä1"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalize_id(in), out) << in;
    }
}

TEST(GlowCommands, GetDirectoryAtPath) {
    auto roots = decode_all(payload_of(build_command_at({1, 2}, command::GetDirectory)));
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(roots[0].children.size(), 1u);
    const Element& qn = roots[0].children[0];
    EXPECT_EQ(qn.type_number(), type::QualifiedNode);
    // One qualified node with the whole path and the command as its only child, the shape by which
    // FakeConnection::on_message recognises a request.
    EXPECT_EQ(qn.path, (Oid{1, 2}));
    ASSERT_EQ(qn.children.size(), 1u);
    EXPECT_EQ(qn.children[0].type_number(), type::Command);
    EXPECT_EQ(qn.children[0].number, 32);
    EXPECT_EQ(qn.children[0].dir_field_mask, -1);
}

TEST(GlowCommands, ValueWrites) {
    struct Case {
        std::vector<std::uint8_t> frame;
        Value expected;
    } cases[] = {
        {build_set_long({1, 4, 3}, -1050), std::int64_t{-1050}},
        {build_set_double({1, 4, 3}, -10.5), -10.5},
        {build_set_bool({1, 4, 3}, true), true},
    };
    for (const Case& c : cases) {
        auto roots = decode_all(payload_of(c.frame));
        ASSERT_EQ(roots.size(), 1u);
        const Element& qp = roots[0].children.at(0);
        EXPECT_EQ(qp.type_number(), type::QualifiedParameter);
        EXPECT_EQ(qp.path, (Oid{1, 4, 3}));
        ASSERT_TRUE(qp.contents);
        // Compares kind as well as value, so a boolean sent as an integer would fail.
        EXPECT_EQ(qp.contents->value, c.expected);
        // A write carries the value alone, without an identifier.
        EXPECT_FALSE(qp.contents->identifier);
    }
    // The real goes out as the providers expect it: 09 03 C0 03 15.
    const auto payload = payload_of(build_set_double({1}, -10.5));
    // In the real, C0 holds the sign, 03 the exponent and 15 the mantissa, binary 10101. Read as
    // 1.0101 that is 1.3125, and times 2 to the power 3 it gives 10.5. The exponent thus belongs
    // to the leading bit.
    EXPECT_EQ(test::to_hex(payload),
              "60 16 6B 14 A0 12 69 10 A0 03 0D 01 01 A1 09 31 07 A2 05 09 03 C0 03 15");
}

}  // namespace
}  // namespace emberplus::glow
