/*
 * Turns address text into the host, port, Host header and request path a session connects with, or
 * into a description of why it cannot. An absolute address, typed or named by a redirect, has its
 * scheme checked and is then split by parse_after_scheme. A redirect that gives a bare path skips
 * that and changes just the path of the target it came from. Callers test the optional target
 * first and read the error text when it is empty. No state is kept between calls.
 */
#include "dhd/address.h"

#include <algorithm>
#include <cctype>

namespace dhd {
namespace {

ParsedTarget refused(std::string error) {
    return {std::nullopt, std::move(error)};
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    // Only `text` is lowered, so `prefix` has to be passed in lower case.
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// Spaces and control bytes would end up in the request line or a header.
bool has_unsafe_byte(std::string_view text) {
    // Taking the bytes as unsigned char lets UTF-8 bytes from 0x80 up pass; as negative chars they
    // would count as control bytes.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool valid_port(std::string_view text) {
    // Five digits at most keeps std::stoi from overflowing: "99999" still converts and then fails
    // the range check.
    if (text.empty() || text.size() > 5)
        return false;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    const int value = std::stoi(std::string(text));
    return value >= 1 && value <= 65535;
}

// The part after the authority: a path (fragment dropped), "/" when there is none.
std::string request_path(std::string_view rest) {
    // Without a '#', find gives npos and the whole text stays. "?x=1#top" becomes "/?x=1".
    rest = rest.substr(0, rest.find('#'));
    std::string path;
    if (rest.empty() || rest.front() != '/')
        path += '/';
    path += rest;
    return path;
}

ParsedTarget parse_after_scheme(std::string_view rest) {
    // A query or fragment may follow the host directly, so '/' alone would not find the
    // authority's end.
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    const std::string path = request_path(end == std::string_view::npos ? "" : rest.substr(end));
    if (has_unsafe_byte(authority) || has_unsafe_byte(path))
        return refused("invalid character in address");
    if (authority.find('@') != std::string_view::npos)
        return refused("addresses with user information are not supported");

    std::string_view host;
    std::string_view after_host;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return refused("invalid IPv6 address");
        // For "[::1]:8080" close is 4, so host is "::1" and after_host is ":8080".
        host = authority.substr(1, close - 1);
        after_host = authority.substr(close + 1);
        if (!after_host.empty() && after_host.front() != ':')
            return refused("invalid IPv6 address");
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        after_host = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
        // after_host starts with its own colon, so the search from 1 finds a second one; an IPv6
        // address without brackets is refused here.
        if (after_host.find(':', 1) != std::string_view::npos)
            return refused("invalid port");
    }
    if (host.empty())
        return refused("empty host name");
    std::string port = "80";
    if (!after_host.empty()) {
        // "core:" leaves no digits, which valid_port refuses instead of falling back to 80.
        const std::string_view digits = after_host.substr(1);
        if (!valid_port(digits))
            return refused("invalid port");
        port = std::string(digits);
    }
    return {WsTarget{std::string(host), port, std::string(authority), path}, {}};
}

}  // namespace

std::string ws_url(std::string_view addr) {
    return "ws://" + std::string(addr) + "/api/ws";
}

ParsedTarget parse_ws_url(std::string_view url) {
    for (const std::string_view scheme : {"ws://", "http://"}) {
        if (starts_with_ci(url, scheme))
            return parse_after_scheme(url.substr(scheme.size()));
    }
    if (starts_with_ci(url, "wss://") || starts_with_ci(url, "https://"))
        return refused("encrypted addresses are not supported");
    return refused("not a ws:// address");
}

ParsedTarget redirect_target(const WsTarget& from, std::string_view location) {
    if (location.empty())
        return refused("redirect without a location");
    // "//other/x" names another host, not a path, so it must not take this branch.
    if (location.front() == '/' && (location.size() == 1 || location[1] != '/')) {
        if (has_unsafe_byte(location))
            return refused("invalid character in redirect location");
        WsTarget next = from;
        next.path = request_path(location);
        return {next, {}};
    }
    if (location.find("://") == std::string_view::npos)
        return refused("unsupported redirect location");
    ParsedTarget next = parse_ws_url(location);
    if (!next.target)
        return refused("redirect refused: " + next.error);
    if (lower(next.target->host) != lower(from.host) || next.target->port != from.port)
        return refused("redirect to another host refused");
    return next;
}

}  // namespace dhd
