/*
 * Cuts a raw response at its first empty line, takes the status from the second field of the first
 * line and returns the remaining bytes as the body.
 */
#include "services/http_response.h"

#include "numbers/decimal.h"

namespace services::http {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The n-th (from 0) field of a line split at runs of white space; empty when there are fewer.
std::string_view field(std::string_view line, int wanted) {
    std::size_t at = 0;
    for (int index = 0;; ++index) {
        while (at < line.size() && is_space(line[at]))
            ++at;
        if (at == line.size())
            return {};
        const std::size_t start = at;
        while (at < line.size() && !is_space(line[at]))
            ++at;
        if (index == wanted)
            return line.substr(start, at - start);
    }
}

}  // namespace

std::optional<Response> parse_response(std::string raw) {
    const auto blank = raw.find("\r\n\r\n");
    if (blank == std::string::npos)
        return std::nullopt;
    const std::string_view head = std::string_view(raw).substr(0, blank);
    const std::string_view status_line = head.substr(0, head.find('\n'));
    // "HTTP/1.0 200 OK" gives "200"; a CR left at the end of the line counts as white space.
    const std::string_view code = field(status_line, 1);
    if (code.empty())
        return std::nullopt;
    const auto status = numbers::read_u16(code);
    if (!status)
        return std::nullopt;
    // The views above point into raw, so the erase has to wait until the number is read.
    raw.erase(0, blank + 4);
    return Response{*status, std::move(raw)};
}

}  // namespace services::http
