#pragma once
// The byte stream one request talks through once connected: a plain TCP socket, or a verified TLS
// session that owns it.  Closing happens when the stream is destroyed.  One stream belongs to one
// thread at a time.
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "services/http_url.h"

namespace services::http {

enum class ReadStatus { data, closed, timed_out, failed };

struct ReadResult {
    ReadStatus status = ReadStatus::failed;
    std::size_t count = 0;
};

class Stream {
  public:
    virtual ~Stream() = default;
    [[nodiscard]] virtual ReadResult read(std::span<char> into) = 0;
    [[nodiscard]] virtual bool write_all(std::string_view bytes) = 0;
};

// Connecting and each write time out after this long, whatever the caller's read time-out.
inline constexpr std::chrono::milliseconds CONNECT_AND_WRITE_TIMEOUT{2500};

// Resolves the host, connects to its first address and, for a secure target, completes a TLS
// handshake verified against the system trust store and the host name (or IP address).
// Nothing on any failure.
[[nodiscard]] std::unique_ptr<Stream> connect(const Target& target, std::chrono::milliseconds read_timeout);

}  // namespace services::http
