/*
 * Builds ready-to-send byte frames for directory requests and value changes. Each public builder
 * makes one element and passes it to frame, which puts it in a root collection, encodes it as Glow
 * and wraps it in S101. Nothing is sent here and no state is kept.
 */
#include "emberplus/glow_commands.h"

#include "emberplus/s101.h"

namespace emberplus::glow {

namespace {

std::vector<std::uint8_t> frame(Element element) {
    std::vector<Element> elements;
    // Moved in on its own, because a braced initializer list would copy the element and its whole
    // subtree.
    elements.push_back(std::move(element));
    return s101::wrap_in_s101(encode_glow(make_root(std::move(elements))));
}

std::vector<std::uint8_t> set_value(const Oid& oid, Value value) {
    Contents contents;
    contents.value = std::move(value);
    return frame(make_qualified_parameter(oid, std::move(contents)));
}

}  // namespace

std::vector<std::uint8_t> build_command_at(const Oid& oid, std::int64_t number) {
    std::vector<Element> children;
    children.push_back(make_command(number, command::FieldMaskAll));
    return frame(make_qualified_node(oid, std::nullopt, std::move(children)));
}

std::vector<std::uint8_t> build_root_get_directory() {
    return frame(make_command(command::GetDirectory, command::FieldMaskAll));
}

std::vector<std::uint8_t> build_set_long(const Oid& oid, std::int64_t value) {
    return set_value(oid, value);
}
std::vector<std::uint8_t> build_set_double(const Oid& oid, double value) {
    return set_value(oid, value);
}
std::vector<std::uint8_t> build_set_bool(const Oid& oid, bool value) {
    return set_value(oid, value);
}

}  // namespace emberplus::glow
