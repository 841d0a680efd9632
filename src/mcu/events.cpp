#include "mcu/events.h"

namespace mcu {
namespace {

bridge::AppHandleSlot& app_slot() {
    static bridge::AppHandleSlot* const APP = new bridge::AppHandleSlot;
    return *APP;
}

std::string text(std::string_view view) {
    return std::string(view);
}

}  // namespace

// nlohmann::json keeps object keys in a std::map, so every payload is written in sorted key order.
nlohmann::json connected_event(std::string_view core_id, std::string_view peer) {
    return {{"type", "connected"}, {"coreId", text(core_id)}, {"peer", text(peer)}};
}

nlohmann::json disconnected_event(std::string_view core_id) {
    return {{"type", "disconnected"}, {"coreId", text(core_id)}};
}

nlohmann::json midi_event(std::string_view core_id, std::span<const std::uint8_t> bytes) {
    return {{"type", "midi"},
            {"coreId", text(core_id)},
            {"bytes", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}};
}

nlohmann::json error_event(std::string_view core_id, std::string_view code) {
    return {{"type", "error"}, {"coreId", text(core_id)}, {"code", text(code)}};
}

nlohmann::json report_event(std::string_view core_id, std::string_view code, bool warning,
                            std::uint32_t suppressed) {
    return {{"type", warning ? "warning" : "error"},
            {"coreId", text(core_id)},
            {"code", text(code)},
            {"suppressed", suppressed}};
}

std::string payload_text(const nlohmann::json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void set_app(bridge::AppHandlePtr app) {
    app_slot().set_once(std::move(app));
}

void emit(const nlohmann::json& payload) {
    const bridge::AppHandlePtr app = app_slot().get();
    if (!app)
        return;
    try {
        app->emit("mcu:event", payload_text(payload));
    } catch (...) {
        // an event that cannot be delivered is dropped; the sessions go on
    }
}

}  // namespace mcu
