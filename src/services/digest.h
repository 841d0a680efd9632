#pragma once
// SHA-256 as 64 lower-case hexadecimal digits.  Pure; safe from any thread.
#include <string>
#include <string_view>

namespace services {

[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace services
