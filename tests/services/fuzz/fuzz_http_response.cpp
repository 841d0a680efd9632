// Any bytes as a server's response, and as an address: parsing must neither crash nor read out of
// bounds, a parsed body is always a suffix of the input, and a split address never holds a byte
// that could end a request line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/http_response.h"
#include "services/http_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (const auto response = services::http::parse_response(raw)) {
        if (response->body.size() + 4 > raw.size() || !raw.ends_with(response->body))
            std::abort();
    }
    if (const auto target = services::http::split_url(raw)) {
        const std::string request = services::http::request_text(*target);
        const auto first_line_end = request.find("\r\n");
        if (target->host.empty() || target->path.front() != '/' ||
            request.substr(0, first_line_end).find('\n') != std::string::npos ||
            request.find("\r\n\r\n") != request.size() - 4)
            std::abort();
    }
    return 0;
}
