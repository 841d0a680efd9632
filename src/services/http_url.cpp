/*
 * Cuts an address apart with string views (scheme, fragment, path, port, host) and copies the
 * pieces into a Target, from which request_text later joins the request. split_url has to come
 * first, because request_text writes path and host unchanged and relies on the byte check done
 * there.
 */
#include "services/http_url.h"

#include <algorithm>

#include "numbers/decimal.h"

namespace services::http {
namespace {

bool has_unsafe_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // As unsigned values, UTF-8 bytes from 0x80 up pass; as negative chars they would compare
        // below 0x20 and be refused.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

}  // namespace

std::optional<Target> split_url(std::string_view url) {
    if (has_unsafe_byte(url))
        return std::nullopt;
    Target target;
    std::string_view rest;
    if (url.starts_with("https://")) {
        target.secure = true;
        target.port = 443;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        target.port = 80;
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    // The fragment goes first, so a "/" behind "#" is not taken for the path.
    rest = rest.substr(0, rest.find('#'));
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    target.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    const auto colon = authority.rfind(':');
    std::string_view host = authority;
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        if (const auto port = numbers::read_u16(authority.substr(colon + 1)))
            target.port = *port;
    }
    if (host.empty())
        return std::nullopt;
    target.host = std::string(host);
    return target;
}

std::string request_text(const Target& target) {
    return "GET " + target.path + " HTTP/1.0\r\nHost: " + target.host +
           "\r\nUser-Agent: Tavilorne-Surface\r\nConnection: close\r\n\r\n";
}

}  // namespace services::http
