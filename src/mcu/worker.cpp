#include "mcu/worker.h"

#include <chrono>
#include <string>
#include <thread>

#include "logging/log.h"
#include "mcu/callbacks.h"
#include "rtpmidi/rtpmidi_ffi.h"

namespace mcu {
namespace {

bool has_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// Each returns whether the worker goes on.
bool execute(Connect& command) {
    if (has_nul(command.id) || has_nul(command.ip) || has_nul(command.name)) {
        emit_error(command.id, "bad-params");
        return true;
    }
    const int result =
        rtpmidi_connect(command.id.c_str(), command.ip.c_str(), command.port, command.name.c_str());
    if (const auto code = connect_failure_code(result))
        emit_error(command.id, *code);
    return true;
}

bool execute(Disconnect& command) {
    if (!has_nul(command.id))
        rtpmidi_disconnect(command.id.c_str());
    return true;
}

bool execute(Send& command) {
    if (!has_nul(command.id))
        rtpmidi_send(command.id.c_str(), command.bytes.data(), command.bytes.size());
    return true;
}

bool execute(Shutdown& command) {
    const int ended = rtpmidi_end();
    logging::info("mcu",
                  "mcu: " + std::to_string(ended) + " session(s) ended, BY sent to every connected peer");
    command.reply.set_value();
    return false;
}

}  // namespace

std::optional<std::string_view> connect_failure_code(int result) {
    switch (result) {
        case RTPMIDI_OK:
            return std::nullopt;
        case RTPMIDI_TABLE_FULL:
            return "table-full";
        case RTPMIDI_NO_PORT:
            return "no-port";
        case RTPMIDI_BAD_PARAMS:
            return "bad-params";
        default:
            return "connect-failed";
    }
}

void run_worker(CommandQueue& queue) {
    rtpmidi_init(on_midi, on_connected, on_disconnected, on_error);
    for (;;) {
        for (McuCmd& command : queue.take_all()) {
            if (!std::visit([](auto& c) { return execute(c); }, command))
                return;
        }
        if (rtpmidi_tick() != 0)
            continue;
        if (queue.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace mcu
