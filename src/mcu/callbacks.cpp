#include "mcu/callbacks.h"

#include <string>

#include "logging/log.h"
#include "mcu/events.h"

namespace mcu {

void on_midi(const char* id, const std::uint8_t* bytes, std::size_t length) {
    if (id == nullptr || bytes == nullptr || length == 0)
        return;
    try {
        emit(midi_event(id, {bytes, length}));
    } catch (...) {
        // an event that cannot even be built is dropped like one that cannot be delivered
    }
}

void on_connected(const char* id, const char* peer_name) {
    if (id == nullptr)
        return;
    try {
        emit(connected_event(id, peer_name == nullptr ? "" : peer_name));
    } catch (...) {
        // dropped, as an undeliverable event is
    }
}

void on_disconnected(const char* id) {
    if (id == nullptr)
        return;
    try {
        emit(disconnected_event(id));
    } catch (...) {
        // dropped, as an undeliverable event is
    }
}

void on_error(const char* id, const char* code, int flag, std::uint32_t suppressed) {
    if (id == nullptr || code == nullptr)
        return;
    try {
        std::string line = std::string("mcu ") + id + ": " + code;
        if (flag != 0)
            line += " (" + std::to_string(suppressed) + " more left out since the last report)";
        logging::warn("mcu", line);
        emit(report_event(id, code, flag != 0, suppressed));
    } catch (...) {
        // dropped, as an undeliverable event is
    }
}

void emit_error(std::string_view id, std::string_view code) {
    try {
        logging::warn("mcu", "mcu " + std::string(id) + ": " + std::string(code));
        emit(error_event(id, code));
    } catch (...) {
        // dropped, as an undeliverable event is
    }
}

}  // namespace mcu
