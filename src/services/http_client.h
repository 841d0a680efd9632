#pragma once
// The core's minimal HTTP/1.0 GET client: one fresh connection per call, plain or verified TLS,
// read until the server closes, a read times out or more than 128 MiB have arrived.  No headers
// are interpreted (no redirects, no chunking, no compression).  Blocking on the caller's thread;
// no shared state, so calls from several threads do not meet.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "services/http_response.h"
#include "services/http_stream.h"

namespace services::http {

inline constexpr std::size_t READ_PIECE = 16 * 1024;
inline constexpr std::size_t RESPONSE_CAP = 128u * 1024 * 1024;

// The status and raw body, or nothing for any failure (the reason is not kept).  read_timeout
// bounds each single read; connecting and writing time out after 2.5 seconds.
[[nodiscard]] std::optional<Response> request(std::string_view url, std::chrono::milliseconds read_timeout);

// Everything a connected stream delivers: up to a close, an expired read or the cap (checked
// after each piece).  Nothing for any other read failure or fewer than 4 bytes.
[[nodiscard]] std::optional<std::string> read_all(Stream& stream);

}  // namespace services::http
