#pragma once
// Ready S101 frames for the requests a consumer sends: GetDirectory and Subscribe at a path, the
// root GetDirectory, and value writes. Each builder returns one complete frame. Pure; safe to call
// from any thread.
#include <cstdint>
#include <vector>

#include "emberplus/glow.h"

namespace emberplus::glow {

// QualifiedNode at `oid` holding one Command `number` with the field mask "all".
[[nodiscard]] std::vector<std::uint8_t> build_command_at(const Oid& oid, std::int64_t number);
// Command GetDirectory directly in the root collection.
[[nodiscard]] std::vector<std::uint8_t> build_root_get_directory();
// QualifiedParameter at `oid` whose contents carry only the value.
[[nodiscard]] std::vector<std::uint8_t> build_set_long(const Oid& oid, std::int64_t value);
[[nodiscard]] std::vector<std::uint8_t> build_set_double(const Oid& oid, double value);
[[nodiscard]] std::vector<std::uint8_t> build_set_bool(const Oid& oid, bool value);

}  // namespace emberplus::glow
