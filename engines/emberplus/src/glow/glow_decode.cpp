/*
 * Turns parsed BER nodes into Element trees. decode_root checks the outer node and hands its first
 * constructed child to decode_element, which picks a layout by application tag. The helpers for
 * collections, tree elements and unknown layouts call decode_element again for what they find, so
 * the recursion follows the nesting of the input. A field of the wrong type is left unset or
 * skipped instead of failing the whole message.
 */
#include "emberplus/glow.h"

namespace emberplus::glow {

namespace {

bool is_universal(const ber::Node& n, std::uint32_t number) {
    return n.tag == ber::universal(number);
}

// An unhandled type, a constructed value or a failed decode gives a default-constructed Value, the
// same as an absent field. An explicit BER NULL is kept apart from that as Null{}.
Value decode_value(const ber::Node& n) {
    if (n.tag.cls != ber::TagClass::Universal || n.constructed) {
        return {};
    }
    switch (n.tag.number) {
        case ber::type::Integer:
            if (auto v = ber::decode_integer(n.value)) {
                return *v;
            }
            return {};
        case ber::type::Real:
            if (auto v = ber::decode_real(n.value)) {
                return *v;
            }
            return {};
        case ber::type::Utf8String:
            return std::string(n.value.begin(), n.value.end());
        case ber::type::Boolean:
            if (auto v = ber::decode_boolean(n.value)) {
                return *v;
            }
            return {};
        case ber::type::OctetString:
            return Octets{n.value};
        case ber::type::Null:
            return Null{};
        default:
            return {};
    }
}

std::optional<std::string> decode_string(const ber::Node& n) {
    if (!is_universal(n, ber::type::Utf8String) || n.constructed) {
        return std::nullopt;
    }
    return std::string(n.value.begin(), n.value.end());
}

std::optional<std::int64_t> decode_int(const ber::Node& n) {
    if (!is_universal(n, ber::type::Integer) || n.constructed) {
        return std::nullopt;
    }
    return ber::decode_integer(n.value);
}

// A context field [k] wraps exactly one value; returns it, or null when the field is empty.
const ber::Node* field_value(const ber::Node& field) {
    if (!field.constructed || field.children.empty()) {
        return nullptr;
    }
    return &field.children.front();
}

// For a node, fields 2 to 5 are skipped, because they are read as value, minimum, maximum and
// access just for parameters. When a field number occurs twice the last one wins, even if its
// value does not decode and so clears the earlier one.
Contents decode_contents(const ber::Node& set, bool parameter) {
    Contents contents;
    for (const ber::Node& field : set.children) {
        if (field.tag.cls != ber::TagClass::Context) {
            continue;
        }
        const ber::Node* v = field_value(field);
        if (v == nullptr) {
            continue;
        }
        switch (field.tag.number) {
            case 0:
                contents.identifier = decode_string(*v);
                break;
            case 1:
                contents.description = decode_string(*v);
                break;
            case 2:
                if (parameter) {
                    contents.value = decode_value(*v);
                }
                break;
            case 3:
                if (parameter) {
                    contents.minimum = decode_value(*v);
                }
                break;
            case 4:
                if (parameter) {
                    contents.maximum = decode_value(*v);
                }
                break;
            case 5:
                if (parameter) {
                    contents.access = decode_int(*v);
                }
                break;
            default:
                break;
        }
    }
    return contents;
}

// Elements held somewhere inside a node of unknown layout: every APPLICATION-tagged
// constructed TLV found below wrappers of other classes.
void gather_elements(const ber::Node& n, std::vector<Element>& out) {
    // The descent stops at each application element, since decode_element reads that one's own
    // children. Going on below it would list the same descendants twice.
    for (const ber::Node& child : n.children) {
        if (!child.constructed) {
            continue;
        }
        if (child.tag.cls == ber::TagClass::Application) {
            out.push_back(decode_element(child));
        } else {
            gather_elements(child, out);
        }
    }
}

// Accepts two forms of entry: an element placed directly in the collection, and one wrapped in
// another tag such as the [0] that the encoder writes. A wrapper with two constructed children
// yields two elements; primitive entries are dropped.
void decode_collection(const ber::Node& n, std::vector<Element>& out) {
    for (const ber::Node& entry : n.children) {
        if (!entry.constructed) {
            continue;
        }
        if (entry.tag.cls == ber::TagClass::Application) {
            out.push_back(decode_element(entry));
            continue;
        }
        for (const ber::Node& inner : entry.children) {
            if (inner.constructed) {
                out.push_back(decode_element(inner));
            }
        }
    }
}

// Field 0 is the element's place in the tree: a full path from a relative OID when qualified, a
// single number otherwise. Field 1 holds the contents and field 2 the children. An absent or badly
// typed field leaves its member empty.
void decode_tree_element(const ber::Node& n, Element& e, bool qualified, bool parameter) {
    for (const ber::Node& field : n.children) {
        if (field.tag.cls != ber::TagClass::Context) {
            continue;
        }
        const ber::Node* v = field_value(field);
        if (v == nullptr) {
            continue;
        }
        switch (field.tag.number) {
            case 0:
                if (qualified) {
                    if (is_universal(*v, ber::type::RelativeOid) && !v->constructed) {
                        if (auto oid = ber::decode_relative_oid(v->value)) {
                            e.path = Oid(oid->begin(), oid->end());
                        }
                    }
                } else {
                    e.number = decode_int(*v);
                }
                break;
            case 1:
                if (is_universal(*v, ber::type::Set) && v->constructed) {
                    e.contents = decode_contents(*v, parameter);
                }
                break;
            case 2:
                // The tag of the child list is not checked, just that it is constructed. A second
                // field 2 adds to the list instead of replacing it.
                if (v->constructed) {
                    decode_collection(*v, e.children);
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace

// The numbers depend on the order of the alternatives in Value, so reordering that type changes
// the results here. They are not plain indexes: index 5 gives 7, and 0 or anything above 5 gives
// 0.
int value_kind(const Value& value) {
    switch (value.index()) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 3;
        case 4:
            return 4;
        case 5:
            return 7;
        default:
            return 0;
    }
}

// Tag numbers repeat across classes, so a context tag [3] must not pass for application 3. Other
// classes give -1, which matches no element type.
std::int64_t Element::type_number() const {
    return type.cls == ber::TagClass::Application ? static_cast<std::int64_t>(type.number) : -1;
}

Element decode_element(const ber::Node& n) {
    Element e;
    e.type = n.tag;
    if (!n.constructed) {
        e.container = false;
        return e;
    }
    if (n.tag.cls != ber::TagClass::Application) {
        gather_elements(n, e.children);
        return e;
    }
    switch (n.tag.number) {
        case type::RootElementCollection:
        case type::ElementCollection:
            decode_collection(n, e.children);
            break;
        case type::Node:
            decode_tree_element(n, e, false, false);
            break;
        case type::Parameter:
            decode_tree_element(n, e, false, true);
            break;
        case type::QualifiedNode:
            decode_tree_element(n, e, true, false);
            break;
        case type::QualifiedParameter:
            decode_tree_element(n, e, true, true);
            break;
        case type::Command:
            for (const ber::Node& field : n.children) {
                const ber::Node* v = field_value(field);
                if (field.tag.cls != ber::TagClass::Context || v == nullptr) {
                    continue;
                }
                if (field.tag.number == 0) {
                    e.number = decode_int(*v);
                } else if (field.tag.number == 1) {
                    e.dir_field_mask = decode_int(*v);
                }
            }
            break;
        // Types without a layout here keep their tag and the elements nested in them, but their
        // own contents are not read.
        default:
            gather_elements(n, e.children);
            break;
    }
    return e;
}

std::optional<Element> decode_root(const ber::Node& root) {
    if (root.tag != ber::application(type::Root) || !root.constructed) {
        return std::nullopt;
    }
    // Just the first constructed child is decoded; later ones are ignored.
    for (const ber::Node& child : root.children) {
        if (child.constructed) {
            return decode_element(child);
        }
    }
    // An empty root (60 00) is a valid answer with no elements.
    return make_root({});
}

}  // namespace emberplus::glow
