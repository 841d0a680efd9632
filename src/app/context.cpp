/*
 * Turns the compile-time identity constants into one filled AppContext, or throws when they are
 * unusable. The version text is cut at its first two dots and each piece goes through a strict
 * number parser; the page is looked up in the document store as a trial. Both checks come before
 * the context is filled, so a caller gets a complete context or an exception.
 */
#include "app/context.h"

#include <charconv>
#include <stdexcept>

#include "app/document_table.h"
#include "app/documents.h"

namespace app {
namespace {

std::optional<std::uint32_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so the end check is what refuses
    // "16-rc1"; 4294967296 fails through the error code.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    const auto first = text.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = text.find('.', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto major = parse_number(text.substr(0, first));
    const auto minor = parse_number(text.substr(first + 1, second - first - 1));
    const auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch)
        return std::nullopt;
    return SemanticVersion{*major, *minor, *patch};
}

AppContext build_context() {
    const auto version = parse_semantic_version(PACKAGE_VERSION);
    if (!version)
        throw std::runtime_error("the package version does not parse");
    // The lookup decompresses the whole page, so a damaged stream stops the start as an absent one
    // does.
    if (!lookup_document("/index.html"))
        throw std::runtime_error("the embedded documents hold no page");
    AppContext context;
    context.product_name = std::string(DISPLAY_NAME);
    context.version = *version;
    context.identifier = std::string(IDENTIFIER);
    context.main_window = {std::string(MAIN_WINDOW_LABEL),
                           "index.html",
                           std::string(DISPLAY_NAME),
                           1280,
                           800,
                           1280,
                           800,
                           true,
                           false};
    context.granted_window_pattern = std::string(MAIN_WINDOW_LABEL);
    context.default_icon_rgba = DEFAULT_WINDOW_ICON;
    return context;
}

}  // namespace app
