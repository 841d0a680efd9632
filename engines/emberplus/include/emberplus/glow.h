#pragma once
// Glow, the Ember+ data model, over the BER layer: the element types a consumer needs (root
// collection, node, parameter, their qualified forms, command, element collection) with their
// contents (identifier, description, value, minimum, maximum, access). Any other element is kept
// as a plain container of whatever elements it holds, so walkers can still reach inside it.
// Decoding never throws: a field of the wrong kind is left out. Pure, no threads.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "emberplus/ber.h"

namespace emberplus::glow {

// Path from the root: the element numbers, as 32-bit signed integers.
using Oid = std::vector<std::int32_t>;

// APPLICATION tag numbers of the Glow types.
namespace type {
inline constexpr std::uint32_t Root = 0;
inline constexpr std::uint32_t Parameter = 1;
inline constexpr std::uint32_t Command = 2;
inline constexpr std::uint32_t Node = 3;
inline constexpr std::uint32_t ElementCollection = 4;
inline constexpr std::uint32_t QualifiedParameter = 9;
inline constexpr std::uint32_t QualifiedNode = 10;
inline constexpr std::uint32_t RootElementCollection = 11;
inline constexpr std::uint32_t Matrix = 13;
inline constexpr std::uint32_t Function = 19;
inline constexpr std::uint32_t QualifiedFunction = 20;
}  // namespace type

namespace command {
inline constexpr std::int64_t Subscribe = 30;
inline constexpr std::int64_t Unsubscribe = 31;
inline constexpr std::int64_t GetDirectory = 32;
inline constexpr std::int64_t FieldMaskAll = -1;
}  // namespace command

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
struct Octets {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Octets&, const Octets&) = default;
};

using Value = std::variant<std::monostate, std::int64_t, double, std::string, bool, Octets, Null>;

// Kind numbers as consumers report them: 1 integer, 2 real, 3 string, 4 boolean, 7 octets, 0 none.
[[nodiscard]] int value_kind(const Value& value);

struct Contents {
    std::optional<std::string> identifier;
    std::optional<std::string> description;
    Value value;
    Value minimum;
    Value maximum;
    std::optional<std::int64_t> access;  // 0 none, 1 read, 2 write, 3 readWrite
};

struct Element {
    ber::Tag type;                               // the element's type tag, APPLICATION n for Glow types
    std::optional<std::int64_t> number;          // Node, Parameter, Command
    std::optional<Oid> path;                     // QualifiedNode, QualifiedParameter
    std::optional<Contents> contents;            // Node and Parameter forms
    std::optional<std::int64_t> dir_field_mask;  // Command
    std::vector<Element> children;               // the elements it holds
    bool container = true;  // false for a primitive that stood where an element was expected

    // The APPLICATION number of the type tag, or -1 for a tag of another class.
    [[nodiscard]] std::int64_t type_number() const;
};

// Decodes one message: a Root [APPLICATION 0] holding a root element collection (or another
// root choice, kept as a container). Returns nullopt when the node is no Glow root.
[[nodiscard]] std::optional<Element> decode_root(const ber::Node& root);
[[nodiscard]] Element decode_element(const ber::Node& node);

// Encodes a root element collection (as decode_root returns it) as one Root message.
[[nodiscard]] std::vector<std::uint8_t> encode_glow(const Element& root);
[[nodiscard]] ber::Node to_ber(const Element& element);

// Element constructors for building messages.
[[nodiscard]] Element make_root(std::vector<Element> elements);
[[nodiscard]] Element make_node(std::int32_t number, std::optional<std::string> identifier,
                                std::vector<Element> children = {});
[[nodiscard]] Element make_parameter(std::int32_t number, Contents contents);
[[nodiscard]] Element make_qualified_node(Oid path, std::optional<std::string> identifier,
                                          std::vector<Element> children = {});
[[nodiscard]] Element make_qualified_parameter(Oid path, Contents contents);
[[nodiscard]] Element make_command(std::int64_t number, std::optional<std::int64_t> dir_field_mask);

}  // namespace emberplus::glow
