/*
 * Builds Element trees and writes them as BER, in the layout the decoder reads. The make_
 * functions fill in the tag and the given fields; encode_glow puts the outer Root tag around the
 * result of to_ber, which recurses through collection for children. Unset optional parts are left
 * out of the output, with two exceptions in to_ber: a command's number and a qualified element's
 * path.
 */
#include "emberplus/glow.h"

namespace emberplus::glow {

namespace {

// An empty result tells the caller to leave the field out, which is what an unset value gives.
// Null is different: it is written as a NULL element with no content bytes.
std::optional<ber::Node> value_to_ber(const Value& value) {
    struct Visitor {
        std::optional<ber::Node> operator()(std::monostate) const { return std::nullopt; }
        std::optional<ber::Node> operator()(std::int64_t v) const {
            return ber::primitive(ber::universal(ber::type::Integer), ber::encode_integer(v));
        }
        std::optional<ber::Node> operator()(double v) const {
            return ber::primitive(ber::universal(ber::type::Real), ber::encode_real(v));
        }
        std::optional<ber::Node> operator()(const std::string& v) const {
            return ber::primitive(ber::universal(ber::type::Utf8String), {v.begin(), v.end()});
        }
        std::optional<ber::Node> operator()(bool v) const {
            return ber::primitive(ber::universal(ber::type::Boolean), ber::encode_boolean(v));
        }
        std::optional<ber::Node> operator()(const Octets& v) const {
            return ber::primitive(ber::universal(ber::type::OctetString), v.bytes);
        }
        std::optional<ber::Node> operator()(const Null&) const {
            return ber::primitive(ber::universal(ber::type::Null), {});
        }
    };
    return std::visit(Visitor{}, value);
}

// Each field is a context tag around a complete inner TLV, so the value's own type tag survives.
// decode_value depends on that tag to tell an integer from a string.
ber::Node wrap(std::uint32_t context_number, ber::Node inner) {
    std::vector<ber::Node> children;
    children.push_back(std::move(inner));
    return ber::constructed(ber::context(context_number), std::move(children));
}

ber::Node string_node(const std::string& s) {
    return ber::primitive(ber::universal(ber::type::Utf8String), {s.begin(), s.end()});
}

// Fields are added in rising number order. For a node just 0 and 1 are written, even if c holds a
// value, matching what decode_contents reads back. With nothing set the result is an empty SET.
ber::Node contents_to_ber(const Contents& c, bool parameter) {
    std::vector<ber::Node> fields;
    if (c.identifier) {
        fields.push_back(wrap(0, string_node(*c.identifier)));
    }
    if (c.description) {
        fields.push_back(wrap(1, string_node(*c.description)));
    }
    if (parameter) {
        if (auto v = value_to_ber(c.value)) {
            fields.push_back(wrap(2, std::move(*v)));
        }
        if (auto v = value_to_ber(c.minimum)) {
            fields.push_back(wrap(3, std::move(*v)));
        }
        if (auto v = value_to_ber(c.maximum)) {
            fields.push_back(wrap(4, std::move(*v)));
        }
        if (c.access) {
            fields.push_back(
                wrap(5, ber::primitive(ber::universal(ber::type::Integer), ber::encode_integer(*c.access))));
        }
    }
    return ber::constructed(ber::universal(ber::type::Set), std::move(fields));
}

// Each child gets its own [0] wrapper, which decode_collection takes off again. The caller passes
// the tag because root and nested collections differ in nothing else.
ber::Node collection(ber::Tag tag, const std::vector<Element>& children) {
    std::vector<ber::Node> entries;
    entries.reserve(children.size());
    for (const Element& child : children) {
        entries.push_back(wrap(0, to_ber(child)));
    }
    return ber::constructed(tag, std::move(entries));
}

}  // namespace

ber::Node to_ber(const Element& e) {
    const std::int64_t t = e.type_number();
    if (t == type::RootElementCollection || t == type::ElementCollection) {
        return collection(e.type, e.children);
    }
    std::vector<ber::Node> fields;
    if (t == type::Command) {
        // A missing number is written as 0. The branch returns early, so a path, contents or
        // children set on a command are not written.
        fields.push_back(wrap(0, ber::primitive(ber::universal(ber::type::Integer),
                                                ber::encode_integer(e.number.value_or(0)))));
        if (e.dir_field_mask) {
            fields.push_back(wrap(1, ber::primitive(ber::universal(ber::type::Integer),
                                                    ber::encode_integer(*e.dir_field_mask))));
        }
        return ber::constructed(e.type, std::move(fields));
    }
    const bool qualified = t == type::QualifiedNode || t == type::QualifiedParameter;
    const bool parameter = t == type::Parameter || t == type::QualifiedParameter;
    if (qualified) {
        // The conditional makes a new Oid, either a copy of path or an empty one, and binding it
        // to the reference keeps it alive to the end of the block.
        const Oid& oid = e.path ? *e.path : Oid{};
        std::vector<std::uint32_t> numbers(oid.begin(), oid.end());
        fields.push_back(wrap(
            0, ber::primitive(ber::universal(ber::type::RelativeOid), ber::encode_relative_oid(numbers))));
    } else if (e.number) {
        fields.push_back(
            wrap(0, ber::primitive(ber::universal(ber::type::Integer), ber::encode_integer(*e.number))));
    }
    if (e.contents) {
        fields.push_back(wrap(1, contents_to_ber(*e.contents, parameter)));
    }
    if (!e.children.empty()) {
        fields.push_back(wrap(2, collection(ber::application(type::ElementCollection), e.children)));
    }
    return ber::constructed(e.type, std::move(fields));
}

// For build_command_at with path {1, 2} the nesting is Root, RootElementCollection, [0],
// QualifiedNode; inside that come [0] with the path and [2] with an ElementCollection, whose [0]
// entry holds the Command.
std::vector<std::uint8_t> encode_glow(const Element& root) {
    std::vector<ber::Node> inner;
    inner.push_back(to_ber(root));
    return ber::encode(ber::constructed(ber::application(type::Root), std::move(inner)));
}

// This is the collection inside the root; encode_glow adds the Root tag itself. decode_root
// returns an empty one for a root without elements.
Element make_root(std::vector<Element> elements) {
    Element e;
    e.type = ber::application(type::RootElementCollection);
    e.children = std::move(elements);
    return e;
}

Element make_node(std::int32_t number, std::optional<std::string> identifier, std::vector<Element> children) {
    Element e;
    e.type = ber::application(type::Node);
    e.number = number;
    // Without an identifier contents stays unset, so that field 1 is omitted instead of being sent
    // as an empty SET.
    if (identifier) {
        e.contents = Contents{};
        e.contents->identifier = std::move(identifier);
    }
    e.children = std::move(children);
    return e;
}

Element make_parameter(std::int32_t number, Contents contents) {
    Element e;
    e.type = ber::application(type::Parameter);
    e.number = number;
    e.contents = std::move(contents);
    return e;
}

Element make_qualified_node(Oid path, std::optional<std::string> identifier, std::vector<Element> children) {
    Element e;
    e.type = ber::application(type::QualifiedNode);
    e.path = std::move(path);
    if (identifier) {
        e.contents = Contents{};
        e.contents->identifier = std::move(identifier);
    }
    e.children = std::move(children);
    return e;
}

Element make_qualified_parameter(Oid path, Contents contents) {
    Element e;
    e.type = ber::application(type::QualifiedParameter);
    e.path = std::move(path);
    e.contents = std::move(contents);
    return e;
}

Element make_command(std::int64_t number, std::optional<std::int64_t> dir_field_mask) {
    Element e;
    e.type = ber::application(type::Command);
    e.number = number;
    e.dir_field_mask = dir_field_mask;
    return e;
}

}  // namespace emberplus::glow
