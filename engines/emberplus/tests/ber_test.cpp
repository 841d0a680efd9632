/*
 * Checks the BER layer from single values up to whole trees. The first tests compare encoded
 * content with fixed hex strings and decode it again; the later ones feed complete TLVs to a
 * Reader and inspect the nodes it hands to its callback. Malformed input is expected to produce a
 * particular ReadError, or no value from the decode functions, and the random tests use fixed
 * seeds so that a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "emberplus/ber.h"
#include "hex.h"

namespace emberplus::ber {
namespace {

using test::hex;
using test::to_hex;

// Feeds everything in one call and returns the finished top-level nodes. A wrong result code fails
// the test without stopping it, so the caller still gets the nodes that were read.
std::vector<Node> read_all(std::span<const std::uint8_t> bytes, ReadError expect = ReadError::None,
                           Limits limits = {}) {
    std::vector<Node> roots;
    Reader reader([&](Node&& n, MessageSize) { roots.push_back(std::move(n)); }, limits);
    EXPECT_EQ(reader.feed(bytes), expect);
    return roots;
}

// The content is a first byte with the sign in bit 0x40, an exponent and a mantissa read with the
// binary point after its leading one. For -10.5, 0x15 is 10101 in binary, so 1.0101 = 1.3125, and
// 1.3125 * 2^3 = 10.5. Zero has no content at all, and the infinities are a single byte.
TEST(BerReal, EncodesTheWayProvidersDecode) {
    struct Case {
        double value;
        const char* content;
    } cases[] = {
        {-10.5, "C0 03 15"},
        {10.5, "80 03 15"},
        {1.0, "80 00 01"},
        {-1.5, "C0 00 03"},
        {0.5, "80 FF 01"},
        {-12.75, "C0 03 33"},
        {0.0, ""},
        {-1000.0, "C0 09 7D"},
        {std::numeric_limits<double>::infinity(), "40"},
        {-std::numeric_limits<double>::infinity(), "41"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_hex(encode_real(c.value)), c.content) << c.value;
        auto back = decode_real(hex(c.content));
        ASSERT_TRUE(back) << c.value;
        EXPECT_EQ(*back, c.value);
    }
    // NaN stands outside the table because it never compares equal to itself.
    EXPECT_EQ(to_hex(encode_real(std::nan(""))), "42");
    EXPECT_TRUE(std::isnan(*decode_real(hex("42"))));
}

TEST(BerReal, ReadsTheMantissaAsOnePointSomething) {
    // A strict X.690 encoding of -1.5 (mantissa 3, exponent -1) reads as -0.75 under the
    // convention every Ember+ provider uses.
    EXPECT_EQ(*decode_real(hex("C0 FF 03")), -0.75);
    // Scaling factor bits do not change the value under that convention.
    EXPECT_EQ(*decode_real(hex("8C 03 15")), 10.5);
    // A zero mantissa has no leading one to put the point after; it reads as zero despite the
    // exponent of 3.
    EXPECT_EQ(*decode_real(hex("C0 03 00")), -0.0);
    // node-emberplus pads the mantissa with zero bytes; the value is the same.
    EXPECT_EQ(*decode_real(hex("C0 03 15 00 00 00 00 00 00")), -10.5);
    // This mantissa uses all 53 bits of a double: about 1.6 * 2^-4 = 0.1, with the exponent byte
    // FC being -4.
    EXPECT_EQ(*decode_real(hex("80 FC 19 99 99 99 99 99 9A")), 0.1);
    // 0x1980 is the 0x33 of the table above with zero bits appended, so both read as 1.59375 * 2^3
    // = 12.75.
    EXPECT_EQ(*decode_real(hex("C0 03 19 80 00 00 00 00 00")), -12.75);
}

TEST(BerReal, RejectsMalformedContents) {
    // In order: no exponent, no mantissa, a base other than 2, a decimal form, an exponent of five
    // bytes, a mantissa of nine bytes, and a special value that is none of those encoded above.
    for (const char* bad : {"80", "80 03", "A0 03 15", "01", "83 05 00 00 00 00 00 01",
                            "80 00 01 02 03 04 05 06 07 08 09", "44"}) {
        EXPECT_FALSE(decode_real(hex(bad))) << bad;
    }
}

TEST(BerReal, RoundTripsManyValues) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        const auto bits = rng();
        const double v = std::bit_cast<double>(bits);
        // NaN bit patterns are many but share one encoding, so their bits cannot survive the round
        // trip.
        if (std::isnan(v)) {
            continue;
        }
        auto back = decode_real(encode_real(v));
        ASSERT_TRUE(back);
        // Comparing bits is stricter than comparing doubles, which would accept a zero of either
        // sign. Negative zero is expected to come back as plain zero, because both are encoded as
        // empty content.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v)) << v;
    }
    // A subnormal has no implicit leading one in its stored bits, so the exponent has to be worked
    // out from the highest bit that is set.
    const double subnormal = std::numeric_limits<double>::denorm_min() * 12345;
    EXPECT_EQ(*decode_real(encode_real(subnormal)), subnormal);
}

// A leading byte stays only when the sign needs it: 128 is 00 80 because 80 alone means -128, and
// -129 is FF 7F because 7F alone means 127.
TEST(BerInteger, EncodesShortestTwosComplement) {
    struct Case {
        std::int64_t value;
        const char* content;
    } cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "00 80"},
        {-1, "FF"},
        {-128, "80"},
        {-129, "FF 7F"},
        {-2000, "F8 30"},
        {-1050, "FB E6"},
        {1000, "03 E8"},
        {std::numeric_limits<std::int64_t>::min(), "80 00 00 00 00 00 00 00"},
        {std::numeric_limits<std::int64_t>::max(), "7F FF FF FF FF FF FF FF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_hex(encode_integer(c.value)), c.content) << c.value;
        EXPECT_EQ(decode_integer(hex(c.content)), c.value);
    }
    // Empty content and content of nine bytes, one more than an int64 holds, give no value.
    EXPECT_FALSE(decode_integer({}));
    EXPECT_FALSE(decode_integer(hex("00 01 02 03 04 05 06 07 08")));
    std::mt19937_64 rng(3);
    for (int i = 0; i < 100000; ++i) {
        // The random arithmetic shift spreads the values over all lengths from one to eight bytes
        // and keeps their sign.
        const auto v = static_cast<std::int64_t>(rng()) >> (rng() % 64);
        ASSERT_EQ(decode_integer(encode_integer(v)), v);
    }
}

TEST(BerRelativeOid, RoundTripAndLimits) {
    std::vector<std::uint32_t> oid = {0, 1, 127, 128, 16383, 16384, 0xFFFFFFFFu};
    // Each number is split into groups of seven bits, with the top bit set on all but the last
    // byte: 128 = 1 * 128 + 0 gives 81 00.
    EXPECT_EQ(to_hex(encode_relative_oid(oid)), "00 01 7F 81 00 FF 7F 81 80 00 8F FF FF FF 7F");
    EXPECT_EQ(decode_relative_oid(encode_relative_oid(oid)), oid);
    // Empty content is a valid empty path, unlike the failures below, which give no path.
    EXPECT_EQ(decode_relative_oid({}), std::vector<std::uint32_t>{});
    EXPECT_FALSE(decode_relative_oid(hex("81")));              // unfinished
    EXPECT_FALSE(decode_relative_oid(hex("90 80 80 80 00")));  // beyond 32 bits
    EXPECT_FALSE(decode_relative_oid(hex("80 01")));           // padding
}

// Either nonzero byte reads as true, while the encoder writes FF; content of two bytes is refused.
TEST(BerBoolean, Values) {
    EXPECT_EQ(decode_boolean(hex("00")), false);
    EXPECT_EQ(decode_boolean(hex("01")), true);
    EXPECT_EQ(decode_boolean(hex("FF")), true);
    EXPECT_FALSE(decode_boolean(hex("00 00")));
    EXPECT_EQ(to_hex(encode_boolean(true)), "FF");
}

// Numbers up to 30 fit into the first byte; from 31 on its low five bits are all ones and the
// number follows in groups of seven bits. For 200 = 1 * 128 + 72 that gives 81 48.
TEST(BerTags, AllClassesAndMultiByteNumbers) {
    struct Case {
        Tag tag;
        bool constructed;
        const char* bytes;
    } cases[] = {
        {universal(2), false, "02"},
        {application(11), true, "6B"},
        {context(3), true, "A3"},
        {{TagClass::Private, 5}, false, "C5"},
        {application(31), true, "7F 1F"},
        {context(200), false, "9F 81 48"},
        {{TagClass::Private, 0xFFFFFFFFu}, true, "FF 8F FF FF FF 7F"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out;
        put_tag(out, c.tag, c.constructed);
        EXPECT_EQ(to_hex(out), c.bytes);
        // Read back as a TLV of length 0.
        out.push_back(0x00);
        auto roots = read_all(out);
        ASSERT_EQ(roots.size(), 1u) << c.bytes;
        EXPECT_EQ(roots[0].tag, c.tag);
        EXPECT_EQ(roots[0].constructed, c.constructed);
    }
}

TEST(BerLengths, ShortLongAndIndefinite) {
    std::vector<std::uint8_t> out;
    put_length(out, 5);
    // Lengths above 127 need the long form: 81 says that one length byte follows, and C8 is 200.
    put_length(out, 200);
    put_length(out, 0x12345);
    EXPECT_EQ(to_hex(out), "05 81 C8 83 01 23 45");

    // SEQUENCE (indefinite) { INTEGER 5, SET (long form) { UTF8 "ab" }, NULL }
    auto roots = read_all(hex("30 80 02 01 05 31 81 04 0C 02 61 62 05 00 00 00"));
    ASSERT_EQ(roots.size(), 1u);
    const Node& seq = roots[0];
    EXPECT_EQ(seq.tag, universal(type::Sequence));
    ASSERT_EQ(seq.children.size(), 3u);
    EXPECT_EQ(decode_integer(seq.children[0].value), 5);
    ASSERT_EQ(seq.children[1].children.size(), 1u);
    EXPECT_EQ(std::string(seq.children[1].children[0].value.begin(), seq.children[1].children[0].value.end()),
              "ab");
    EXPECT_EQ(seq.children[2].tag, universal(type::Null));
}

TEST(BerReader, SplitAnywhereGivesTheSameTree) {
    const auto bytes = hex("60 80 6B 0E A0 0C 62 0A A0 03 02 01 20 A1 03 02 01 FF 00 00 02 01 07");
    const auto whole = read_all(bytes);
    ASSERT_EQ(whole.size(), 2u);
    // Every cut is tried, including those inside a tag, a length or the end marker, so the reader
    // has to keep its partial state between calls.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        std::vector<Node> roots;
        Reader reader([&](Node&& n, MessageSize) { roots.push_back(std::move(n)); });
        ASSERT_EQ(reader.feed(std::span(bytes).first(cut)), ReadError::None);
        ASSERT_EQ(reader.feed(std::span(bytes).subspan(cut)), ReadError::None);
        ASSERT_EQ(roots.size(), 2u) << cut;
        // Nodes are compared by their encoding, which takes in the whole tree below them.
        EXPECT_EQ(encode(roots[0]), encode(whole[0]));
        EXPECT_TRUE(reader.idle());
    }
}

TEST(BerReader, MalformedInputIsRejectedAndTheReaderRecovers) {
    struct Case {
        const char* name;
        const char* bytes;
        ReadError error;
    } cases[] = {
        {"child longer than parent", "30 03 04 05 01 02 03 04 05", ReadError::LengthOverflow},
        {"five length bytes", "04 85 01 00 00 00 00", ReadError::BadLength},
        {"indefinite primitive", "04 80 01 00 00", ReadError::BadLength},
        {"tag number beyond 32 bits", "1F 90 80 80 80 80 00", ReadError::BadTag},
        {"end-of-contents at top level", "00 00", ReadError::UnexpectedEnd},
        {"end-of-contents in definite", "30 02 00 00", ReadError::UnexpectedEnd},
        {"indefinite child runs past parent", "30 04 30 80 02 01 05 00 00", ReadError::LengthOverflow},
        {"declared length beyond message limit", "04 84 7F FF FF FF", ReadError::LengthOverflow},
    };
    for (const Case& c : cases) {
        std::vector<Node> roots;
        Reader reader([&](Node&& n, MessageSize) { roots.push_back(std::move(n)); });
        EXPECT_EQ(reader.feed(hex(c.bytes)), c.error) << c.name;
        // After an error the reader must hold nothing of the broken message, or the good INTEGER
        // fed next would be read as part of it.
        EXPECT_TRUE(reader.idle()) << c.name;
        EXPECT_EQ(reader.feed(hex("02 01 2A")), ReadError::None) << c.name;
        // One root means that nothing from the refused input was delivered, neither before the
        // error nor from the bytes after it.
        ASSERT_EQ(roots.size(), 1u) << c.name;
        EXPECT_EQ(decode_integer(roots[0].value), 42);
    }
}

TEST(BerReader, BoundsDepthAndNodeCount) {
    // 10,000 nested indefinite SEQUENCEs: refused at the depth limit, no stack growth.
    std::vector<std::uint8_t> deep;
    for (int i = 0; i < 10000; ++i) {
        deep.push_back(0x30);
        deep.push_back(0x80);
    }
    read_all(deep, ReadError::TooDeep);

    Limits small;
    // The 200 NULLs pass the limit of 100 nodes while their parent is still open, so the count
    // cannot wait for the message to end.
    small.max_nodes = 100;
    std::vector<std::uint8_t> many = {0x30, 0x80};
    for (int i = 0; i < 200; ++i) {
        many.insert(many.end(), {0x05, 0x00});
    }
    read_all(many, ReadError::TooMany, small);

    Limits tiny;
    tiny.max_message = 16;
    // The header declares 32 bytes against a limit of 16 and is refused before any content
    // arrives.
    read_all(hex("04 20"), ReadError::LengthOverflow, tiny);
}

TEST(BerEncode, DefiniteLengthsRoundTrip) {
    Node tree = constructed(application(0), {constructed(application(11), {})});
    std::vector<Node> many;
    for (int i = 0; i < 100; ++i) {
        many.push_back(primitive(universal(type::Integer), encode_integer(i * 1000)));
    }
    tree.children[0].children.push_back(constructed(context(0), std::move(many)));
    const auto bytes = encode(tree);
    EXPECT_EQ(bytes[0], 0x60);
    // The integers alone take 466 bytes: 3 for zero, 4 for each of the 32 values up to 32000 and 5
    // for each of the other 67. That needs two length bytes, hence 82.
    EXPECT_EQ(bytes[1], 0x82);  // long form: more than 255 bytes inside
    auto roots = read_all(bytes);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(encode(roots[0]), bytes);
}

}  // namespace
}  // namespace emberplus::ber
