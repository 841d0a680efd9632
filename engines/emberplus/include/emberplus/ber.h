#pragma once
// BER (X.690 basic encoding rules) as Ember+ uses it: tags of every class with multi-byte numbers,
// short, long and indefinite lengths, and the universal types Glow needs. REAL follows the Ember+
// convention that providers use: the mantissa is read as 1.xxx times 2^exponent.
//
// `Reader` is a push decoder: bytes go in through `feed` in any split, every complete top-level
// TLV comes out as a `Node` tree through the callback. It bounds nesting depth, declared lengths
// and message size, so a hostile peer cannot exhaust memory or the stack. Pure, no threads; one
// reader per byte stream.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emberplus::ber {

enum class TagClass : std::uint8_t { Universal = 0, Application = 1, Context = 2, Private = 3 };

struct Tag {
    TagClass cls = TagClass::Universal;
    std::uint32_t number = 0;
    friend bool operator==(const Tag&, const Tag&) = default;
};

constexpr Tag universal(std::uint32_t n) {
    return {TagClass::Universal, n};
}
constexpr Tag application(std::uint32_t n) {
    return {TagClass::Application, n};
}
constexpr Tag context(std::uint32_t n) {
    return {TagClass::Context, n};
}

namespace type {
inline constexpr std::uint32_t Boolean = 1;
inline constexpr std::uint32_t Integer = 2;
inline constexpr std::uint32_t OctetString = 4;
inline constexpr std::uint32_t Null = 5;
inline constexpr std::uint32_t Real = 9;
inline constexpr std::uint32_t Utf8String = 12;
inline constexpr std::uint32_t RelativeOid = 13;
inline constexpr std::uint32_t Sequence = 16;
inline constexpr std::uint32_t Set = 17;
}  // namespace type

// One decoded TLV: a primitive carries its content bytes, a constructed one its children.
struct Node {
    Tag tag;
    bool constructed = false;
    std::vector<std::uint8_t> value;
    std::vector<Node> children;
};

// Primitive contents. Each returns nullopt for content that is not a valid encoding.
[[nodiscard]] std::optional<bool> decode_boolean(std::span<const std::uint8_t> content);
[[nodiscard]] std::optional<std::int64_t> decode_integer(std::span<const std::uint8_t> content);
[[nodiscard]] std::optional<double> decode_real(std::span<const std::uint8_t> content);
[[nodiscard]] std::optional<std::vector<std::uint32_t>> decode_relative_oid(
    std::span<const std::uint8_t> content);

[[nodiscard]] std::vector<std::uint8_t> encode_boolean(bool value);
[[nodiscard]] std::vector<std::uint8_t> encode_integer(std::int64_t value);
[[nodiscard]] std::vector<std::uint8_t> encode_real(double value);
[[nodiscard]] std::vector<std::uint8_t> encode_relative_oid(std::span<const std::uint32_t> oid);

// Node helpers for building trees to encode.
[[nodiscard]] Node primitive(Tag tag, std::vector<std::uint8_t> content);
[[nodiscard]] Node constructed(Tag tag, std::vector<Node> children = {});

// Encodes a tree with definite lengths (shortest form).
void encode(const Node& node, std::vector<std::uint8_t>& out);
[[nodiscard]] std::vector<std::uint8_t> encode(const Node& node);

void put_tag(std::vector<std::uint8_t>& out, Tag tag, bool constructed);
void put_length(std::vector<std::uint8_t>& out, std::size_t length);

struct Limits {
    std::size_t max_depth = 160;                 // nested constructed TLVs
    std::size_t max_message = 16 * 1024 * 1024;  // bytes of one top-level TLV
    std::size_t max_nodes = 256 * 1024;          // TLVs in one top-level TLV
};

enum class ReadError {
    None,
    BadTag,          // tag number too large
    BadLength,       // more than 4 length bytes, or indefinite length on a primitive
    LengthOverflow,  // a TLV runs past its parent or past the message limit
    TooDeep,         // nesting beyond the depth limit
    UnexpectedEnd,   // end-of-contents where none may stand
    TooMany,         // more TLVs in one message than the node limit
};

[[nodiscard]] const char* describe(ReadError error);

// Size of one decoded message: its bytes and the number of TLVs in it.
struct MessageSize {
    std::size_t bytes = 0;
    std::size_t nodes = 0;
};

class Reader {
  public:
    using RootHandler = std::function<void(Node&&, MessageSize)>;
    explicit Reader(RootHandler on_root, Limits limits = {});

    // Decodes the bytes; complete top-level TLVs go to the handler. On an error the rest of
    // `bytes` is dropped, the partial message is discarded and the reader starts afresh.
    [[nodiscard]] ReadError feed(std::span<const std::uint8_t> bytes);
    void reset();
    // True when no partial TLV is pending.
    [[nodiscard]] bool idle() const;

  private:
    enum class State { TagFirst, TagMore, LengthFirst, LengthMore, Value };
    struct Open {
        Node node;
        bool definite = true;
        std::size_t end = 0;  // absolute stream offset where a definite TLV ends
    };
    [[nodiscard]] ReadError on_header_complete();
    [[nodiscard]] ReadError finish_primitive();
    [[nodiscard]] ReadError close_completed();
    void attach(Node&& node);

    RootHandler on_root_;
    Limits limits_;
    State state_ = State::TagFirst;
    std::size_t pos_ = 0;    // bytes consumed in the current message
    std::size_t nodes_ = 0;  // TLVs begun in the current message
    std::size_t header_start_ = 0;
    Tag tag_{};
    bool constructed_ = false;
    std::uint32_t length_bytes_left_ = 0;
    std::size_t length_ = 0;
    bool indefinite_ = false;
    bool eoc_candidate_ = false;  // the current header is 00 00 so far
    Node primitive_;
    std::vector<Open> stack_;
};

}  // namespace emberplus::ber
