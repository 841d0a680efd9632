/*
 * Serialises Node trees to BER with definite lengths in the fewest octets. A length precedes its
 * content, so encode first writes the children of a constructed node into a temporary buffer,
 * recursively, then appends tag, length and buffer to the output. Existing output is kept.
 */
#include "emberplus/ber.h"

namespace emberplus::ber {

void put_tag(std::vector<std::uint8_t>& out, Tag tag, bool is_constructed) {
    const auto lead =
        static_cast<std::uint8_t>((static_cast<std::uint8_t>(tag.cls) << 6) | (is_constructed ? 0x20 : 0x00));
    if (tag.number < 31) {
        out.push_back(static_cast<std::uint8_t>(lead | tag.number));
        return;
    }
    // Numbers from 31 up do not fit the five low bits; 0x1F there announces base-128 groups,
    // highest first. Number 200 is written as 81 48 after the lead octet.
    out.push_back(static_cast<std::uint8_t>(lead | 0x1F));
    std::uint8_t groups[5];
    int n = 0;
    std::uint32_t number = tag.number;
    do {
        groups[n++] = static_cast<std::uint8_t>(number & 0x7F);
        number >>= 7;
    } while (number != 0);
    for (int i = n - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
    }
}

void put_length(std::vector<std::uint8_t>& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    int bytes = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
        ++bytes;
    }
    // The first octet counts the length octets that follow: 300 becomes 82 01 2C.
    out.push_back(static_cast<std::uint8_t>(0x80 | bytes));
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    }
}

Node primitive(Tag tag, std::vector<std::uint8_t> content) {
    Node node;
    node.tag = tag;
    node.value = std::move(content);
    return node;
}

Node constructed(Tag tag, std::vector<Node> children) {
    Node node;
    node.tag = tag;
    node.constructed = true;
    node.children = std::move(children);
    return node;
}

void encode(const Node& node, std::vector<std::uint8_t>& out) {
    put_tag(out, node.tag, node.constructed);
    if (!node.constructed) {
        put_length(out, node.value.size());
        out.insert(out.end(), node.value.begin(), node.value.end());
        return;
    }
    // Each nesting level copies its content once more into the parent's buffer.
    std::vector<std::uint8_t> inner;
    for (const Node& child : node.children) {
        encode(child, inner);
    }
    put_length(out, inner.size());
    out.insert(out.end(), inner.begin(), inner.end());
}

std::vector<std::uint8_t> encode(const Node& node) {
    std::vector<std::uint8_t> out;
    encode(node, out);
    return out;
}

}  // namespace emberplus::ber
