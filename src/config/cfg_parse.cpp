/*
 * Reads `key = value` text line by line into a SiteConfig: parse_cfg cuts the lines, parse_line
 * splits them and value_of cleans the value. Lines that give no key or no value are skipped
 * without an error.
 */
#include "config/site_config.h"

#include "config/utf8.h"

namespace config {
namespace {

// Each end is stripped on its own, so an unpaired mark goes too.
std::string strip_repeated(std::string_view text, char mark) {
    while (!text.empty() && text.front() == mark)
        text.remove_prefix(1);
    while (!text.empty() && text.back() == mark)
        text.remove_suffix(1);
    return std::string(text);
}

std::string value_of(std::string_view raw) {
    // The comment is cut before the quotes are removed: `"MF3" # key` becomes `"MF3"`, then MF3. A
    // '#' inside quotes cuts as well.
    raw = raw.substr(0, raw.find('#'));
    std::string value = strip_repeated(utf8::trim(raw), '"');
    value = strip_repeated(value, '\'');
    return std::string(utf8::trim(value));
}

void parse_line(std::string_view line, SiteConfig& entries) {
    line = utf8::trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';')
        return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    std::string key(utf8::trim(line.substr(0, equals)));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string value = value_of(line.substr(equals + 1));
    // A later duplicate replaces an earlier one, but an empty value leaves it standing.
    if (!key.empty() && !value.empty())
        entries[std::move(key)] = std::move(value);
}

}  // namespace

SiteConfig parse_cfg(std::string_view text) {
    SiteConfig entries;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        parse_line(line, entries);
        text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    }
    return entries;
}

}  // namespace config
