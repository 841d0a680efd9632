/*
 * Fetches a URL in one straight pass: split it, connect, send the request, collect the answer and
 * parse it, giving up at the first step that fails.
 */
#include "services/http_client.h"

#include <array>

namespace services::http {

std::optional<std::string> read_all(Stream& stream) {
    std::string buffer;
    std::array<char, READ_PIECE> piece{};
    for (;;) {
        const ReadResult result = stream.read(piece);
        if (result.status == ReadStatus::failed)
            return std::nullopt;
        if (result.status != ReadStatus::data)
            break;
        buffer.append(piece.data(), result.count);
        // Tested after appending, so the buffer can pass the cap by at most one piece, 128 MiB
        // plus 16 KiB.
        if (buffer.size() > RESPONSE_CAP)
            break;
    }
    if (buffer.size() < 4)
        return std::nullopt;
    return buffer;
}

std::optional<Response> request(std::string_view url, std::chrono::milliseconds read_timeout) {
    const auto target = split_url(url);
    if (!target)
        return std::nullopt;
    const auto stream = connect(*target, read_timeout);
    if (!stream || !stream->write_all(request_text(*target)))
        return std::nullopt;
    auto raw = read_all(*stream);
    if (!raw)
        return std::nullopt;
    return parse_response(std::move(*raw));
}

}  // namespace services::http
