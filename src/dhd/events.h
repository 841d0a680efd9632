#pragma once
// The "dhd:event" payloads: one JSON object each, written compactly with its keys in sorted order.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "bridge/app_handle.h"

namespace dhd {

[[nodiscard]] nlohmann::json connected_event(const std::string& core_id);
[[nodiscard]] nlohmann::json message_event(const std::string& core_id, const std::string& text);
// With `error` after a failed connection attempt, without it after an established session ended.
[[nodiscard]] nlohmann::json disconnected_event(const std::string& core_id,
                                                const std::optional<std::string>& error);

// The compact text of a payload; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string payload_text(const nlohmann::json& payload);

// Emits "dhd:event" with the payload's text; a missing handle or a failure to emit is ignored.
void emit(const bridge::AppHandlePtr& app, const nlohmann::json& payload);

}  // namespace dhd
