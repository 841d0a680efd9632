/*
 * Flattens decoded element trees into lists of parameters and nodes with their full paths, and has
 * helpers for path text, identifier matching and a tree dump. The walks carry the parent path
 * down: a plain node or parameter adds its number, a qualified one uses its own path instead, and
 * other containers pass it on unchanged. Recursion stops silently at a depth limit. Results are
 * appended to the caller's lists, which are not cleared first.
 */
#include <cmath>
#include <limits>

#include "emberplus/glow_tree.h"

namespace emberplus::glow {

namespace {

// Element numbers are 32-bit; anything else counts as negative (skipped).
std::int64_t element_number(const Element& e) {
    if (!e.number || *e.number > std::numeric_limits<std::int32_t>::max() ||
        *e.number < std::numeric_limits<std::int32_t>::min()) {
        return -1;
    }
    return *e.number;
}

Oid child_oid(const Oid& parent, std::int64_t number) {
    Oid oid = parent;
    oid.push_back(static_cast<std::int32_t>(number));
    return oid;
}

// Clamps first because casting a double outside the int64 range is undefined behaviour. The upper
// literal rounds to 2^63 as a double, one past the largest int64, hence >= and not >. Inside the
// range the fraction is cut off: 2.9 gives 2 and -2.9 gives -2.
std::int64_t truncate_to_int64(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (v <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(v);
}

}  // namespace

// A parameter that sent no access field counts as writable; with one, just the values 2 and 3 do.
bool is_writable(const DiscoveredParam& p) {
    return !p.has_access || p.access == 2 || p.access == 3;
}

// Merges into out: identifier, values and range keep their old contents when the element lacks
// them, while value_type and has_access are overwritten whenever there are contents.
void read_param_value(const Element& parameter, DiscoveredParam& out) {
    if (!parameter.contents) {
        return;
    }
    const Contents& c = *parameter.contents;
    if (c.identifier) {
        out.identifier = *c.identifier;
    }
    out.value_type = value_kind(c.value);
    // A number fills both numeric fields, so a caller can read either: real 7.9 also gives integer
    // 7. Integers beyond 2^53 may be rounded in real_value.
    if (const auto* i = std::get_if<std::int64_t>(&c.value)) {
        out.integer_value = *i;
        out.real_value = static_cast<double>(*i);
    } else if (const auto* r = std::get_if<double>(&c.value)) {
        out.real_value = *r;
        out.integer_value = truncate_to_int64(*r);
    } else if (const auto* s = std::get_if<std::string>(&c.value)) {
        out.string_value = *s;
    } else if (const auto* b = std::get_if<bool>(&c.value)) {
        out.bool_value = *b;
    }
    out.has_access = c.access.has_value();
    if (c.access) {
        out.access = *c.access;
    }
    double lo = 0;
    double hi = 0;
    // A range needs both ends in the same numeric type; integer 0 with real 1.0 gives none.
    if (std::holds_alternative<std::int64_t>(c.minimum) && std::holds_alternative<std::int64_t>(c.maximum)) {
        lo = static_cast<double>(std::get<std::int64_t>(c.minimum));
        hi = static_cast<double>(std::get<std::int64_t>(c.maximum));
    } else if (std::holds_alternative<double>(c.minimum) && std::holds_alternative<double>(c.maximum)) {
        lo = std::get<double>(c.minimum);
        hi = std::get<double>(c.maximum);
    } else {
        return;
    }
    // Equal or reversed ends, and NaN, fail this test, so a range set here has its maximum above
    // its minimum.
    if (hi > lo) {
        out.minimum = lo;
        out.maximum = hi;
        out.has_range = true;
    }
}

// A root collection holding Node 1 with Parameter 2, walked with an empty parent, yields the path
// {1, 2}. Each level of nesting counts towards the depth, even a collection that adds nothing to
// the path.
void collect_params(const Element& node, std::vector<DiscoveredParam>& out, int depth, const Oid& parent) {
    if (depth > kMaxWalkDepth) {
        return;
    }
    switch (node.type_number()) {
        case type::Parameter: {
            const std::int64_t number = element_number(node);
            if (number < 0) {
                return;
            }
            DiscoveredParam p;
            p.oid = child_oid(parent, number);
            read_param_value(node, p);
            out.push_back(std::move(p));
            return;
        }
        case type::Node: {
            const std::int64_t number = element_number(node);
            // Without a usable number the node has no path to give its children, so the whole
            // subtree is skipped.
            if (number < 0) {
                return;
            }
            const Oid oid = child_oid(parent, number);
            for (const Element& child : node.children) {
                collect_params(child, out, depth + 1, oid);
            }
            return;
        }
        case type::QualifiedParameter: {
            DiscoveredParam p;
            // A qualified path is complete, so parent is ignored. A parameter without a path is
            // still reported, with an empty oid.
            p.oid = node.path.value_or(Oid{});
            read_param_value(node, p);
            out.push_back(std::move(p));
            return;
        }
        case type::QualifiedNode: {
            const Oid oid = node.path.value_or(Oid{});
            for (const Element& child : node.children) {
                collect_params(child, out, depth + 1, oid);
            }
            return;
        }
        default:
            if (node.container) {
                for (const Element& child : node.children) {
                    collect_params(child, out, depth + 1, parent);
                }
            }
            return;
    }
}

void collect_nodes(const Element& node, std::vector<Oid>& out, std::map<Oid, std::string>* identifiers,
                   int depth, const Oid& parent) {
    // Nodes are listed before their children. When a path is met twice, out gets it both times,
    // while identifiers keeps the last non-empty name.
    if (depth > kMaxWalkDepth) {
        return;
    }
    const std::int64_t t = node.type_number();
    if (t == type::Node || t == type::QualifiedNode) {
        Oid oid;
        if (t == type::Node) {
            const std::int64_t number = element_number(node);
            if (number < 0) {
                return;
            }
            oid = child_oid(parent, number);
        } else {
            oid = node.path.value_or(Oid{});
        }
        const std::string identifier =
            node.contents && node.contents->identifier ? *node.contents->identifier : std::string{};
        if (identifiers != nullptr && !identifier.empty()) {
            (*identifiers)[oid] = identifier;
        }
        out.push_back(oid);
        for (const Element& child : node.children) {
            collect_nodes(child, out, identifiers, depth + 1, oid);
        }
        return;
    }
    if (node.container) {
        for (const Element& child : node.children) {
            collect_nodes(child, out, identifiers, depth + 1, parent);
        }
    }
}

Oid oid_to_vec(std::span<const std::uint32_t> oid) {
    Oid out;
    out.reserve(oid.size());
    for (std::uint32_t n : oid) {
        out.push_back(static_cast<std::int32_t>(n));
    }
    return out;
}

// Makes names comparable: "Fader-Level_1" and "fader level 1" both become "faderlevel1". Just
// ASCII letters are lowered; bytes of other UTF-8 characters pass through unchanged.
std::string normalize_id(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '-' || c == '_') {
            continue;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// {1, 2, 3} gives "/1/2/3"; an empty path gives an empty string.
std::string oid_text(const Oid& oid) {
    std::string out;
    for (std::int32_t n : oid) {
        out += '/';
        out += std::to_string(n);
    }
    return out;
}

// Reports one line per element, parents first, with two more spaces per level. Types not in the
// table show as "?" with their tag number, or -1 for a tag of another class. An empty callback
// gives no output.
void dump_types(const Element& node, const std::string& indent, int depth,
                const std::function<void(const std::string&)>& line) {
    if (depth > kMaxDumpDepth) {
        return;
    }
    const char* name = "?";
    std::int64_t tag = node.type_number();
    switch (tag) {
        case 1:
            name = "Parameter";
            break;
        case 2:
            name = "Command";
            break;
        case 3:
            name = "Node";
            break;
        case 4:
            name = "ElementCollection";
            break;
        case 9:
            name = "QualifiedParameter";
            break;
        case 10:
            name = "QualifiedNode";
            break;
        case 11:
            name = "RootElementCollection";
            break;
        case 13:
            name = "Matrix";
            break;
        case 19:
            name = "Function";
            break;
        case 20:
            name = "QualifiedFunction";
            break;
        default:
            break;
    }
    std::string extra;
    const std::string identifier =
        node.contents && node.contents->identifier ? *node.contents->identifier : std::string{};
    if (tag == type::Node) {
        extra = " number=" + std::to_string(node.number.value_or(-1)) + " id='" + identifier + "'";
    } else if (tag == type::QualifiedNode) {
        extra = " id='" + identifier + "'";
    }
    if (line) {
        line(indent + "<" + name + " tag=" + std::to_string(tag) + ">" + extra);
    }
    if (node.container) {
        for (const Element& child : node.children) {
            dump_types(child, indent + "  ", depth + 1, line);
        }
    }
}

}  // namespace emberplus::glow
