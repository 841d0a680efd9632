#include "dhd/events.h"

namespace dhd {

// nlohmann::json keeps object keys in a std::map, so every payload is written in sorted key order.
nlohmann::json connected_event(const std::string& core_id) {
    return {{"type", "connected"}, {"coreId", core_id}};
}

nlohmann::json message_event(const std::string& core_id, const std::string& text) {
    return {{"type", "message"}, {"coreId", core_id}, {"text", text}};
}

nlohmann::json disconnected_event(const std::string& core_id, const std::optional<std::string>& error) {
    nlohmann::json payload = {{"type", "disconnected"}, {"coreId", core_id}};
    if (error)
        payload["error"] = *error;
    return payload;
}

std::string payload_text(const nlohmann::json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit(const bridge::AppHandlePtr& app, const nlohmann::json& payload) {
    if (!app)
        return;
    try {
        app->emit("dhd:event", payload_text(payload));
    } catch (...) {
        // an event that cannot be delivered is dropped; the session goes on
    }
}

}  // namespace dhd
