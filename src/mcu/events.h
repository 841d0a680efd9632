#pragma once
// The "mcu:event" payloads: one JSON object each, always with `type` and `coreId`, written compactly
// with its keys in sorted order; and the module's copy of the application handle they go through.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bridge/app_handle.h"

namespace mcu {

[[nodiscard]] nlohmann::json connected_event(std::string_view core_id, std::string_view peer);
[[nodiscard]] nlohmann::json disconnected_event(std::string_view core_id);
[[nodiscard]] nlohmann::json midi_event(std::string_view core_id, std::span<const std::uint8_t> bytes);
// A connect that failed in the worker.
[[nodiscard]] nlohmann::json error_event(std::string_view core_id, std::string_view code);
// The engine's news: an error reported every time, or a rate-limited warning with the number of its
// kind left out since the previous one.
[[nodiscard]] nlohmann::json report_event(std::string_view core_id, std::string_view code, bool warning,
                                          std::uint32_t suppressed);

// The compact text of a payload; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string payload_text(const nlohmann::json& payload);

// Keeps the first handle given; later ones are dropped.
void set_app(bridge::AppHandlePtr app);

// Emits "mcu:event" through the kept handle; nothing while none is kept, a failure is ignored.
void emit(const nlohmann::json& payload);

}  // namespace mcu
