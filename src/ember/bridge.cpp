/*
 * Passes requests from the page to the C interface of the engine, and the engine's reports back to
 * the page and the log. Outgoing texts are checked for NUL and copied into terminated strings;
 * incoming ones go through lossy_utf8 first. The application handle sits in one process-wide slot
 * that init fills and on_state reads.
 */
#include "ember/ember.h"

#include <string>

#include "config/site_config.h"
#include "ember/console_command.h"
#include "ember/reports.h"
#include "emberplus/ember_ffi.h"
#include "logging/log.h"

namespace ember {
namespace {

constexpr std::string_view LOG_TARGET = "ember";
constexpr std::string_view EVENT = "ember:event";

// Never destroyed: a client's worker may still report while the process ends by a path that skips
// the exit hook, and must then find the slot intact rather than a destroyed object.
bridge::AppHandleSlot& app_slot() {
    static bridge::AppHandleSlot* const slot = new bridge::AppHandleSlot;
    return *slot;
}

// The engine takes C strings, which end at the first NUL: without this check "a\0b" would silently
// address "a".
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

void apply(std::string_view core_id, const ChannelWrite& write) {
    // A string_view need not end in NUL, so the id is copied before c_str() is handed out.
    const std::string id(core_id);
    switch (write.control) {
        case Control::fader:
            ember_set_fader(id.c_str(), write.channel, write.level_db);
            break;
        case Control::on:
            ember_set_on(id.c_str(), write.channel, write.state);
            break;
        case Control::pfl:
            ember_set_pfl(id.c_str(), write.channel, write.state);
            break;
    }
}

}  // namespace

// Both callbacks run inside the engine's threads: nothing may leave them as an exception.
void on_state(const char*, const char* state_text) {
    if (state_text == nullptr)
        return;
    try {
        if (const bridge::AppHandlePtr app = app_slot().get())
            app->emit(EVENT, lossy_utf8(state_text));
    } catch (...) {
    }
}

void on_log(int level, const char* text) {
    if (text == nullptr)
        return;
    try {
        logging::write(log_level_for(level), LOG_TARGET, lossy_utf8(text));
    } catch (...) {
    }
}

void init(const bridge::AppHandlePtr& app) {
    // The slot is filled before on_state is registered, so a state report made during registration
    // already finds the handle.
    app_slot().set_once(app);
    ember_init(on_state);
    ember_log_init(on_log);
    // This comes before the two key reads below, so they follow the completion of the
    // configuration.
    config::ensure_cfg();
    const std::string pfl_key = config::lawo_pfl_key();
    const std::string on_key = config::lawo_on_key();
    logging::info(LOG_TARGET, "Ember+: Lawo MF keys \u2014 ON = " + on_key + ", PFL = " + pfl_key);
    // A key name with a NUL is skipped rather than passed on cut short; the other key is still
    // set.
    if (!has_nul(pfl_key))
        ember_set_lawo_pfl_key(pfl_key.c_str());
    if (!has_nul(on_key))
        ember_set_lawo_on_key(on_key.c_str());
}

std::optional<std::string> connect(std::string_view core_id, std::string_view addr) {
    if (has_nul(core_id))
        return "invalid coreId";
    if (has_nul(addr))
        return "invalid addr";
    // Both temporary strings live until the call returns, so the pointers are valid only for its
    // duration.
    ember_connect(std::string(core_id).c_str(), std::string(addr).c_str());
    return std::nullopt;
}

std::optional<std::string> disconnect(std::string_view core_id) {
    if (has_nul(core_id))
        return "invalid coreId";
    ember_disconnect(std::string(core_id).c_str());
    return std::nullopt;
}

std::optional<std::string> send(std::string_view core_id, std::string_view text) {
    const ConsoleCommand command = read_console_command(text);
    // The text is judged before the id, so broken JSON sent with a bad id yields the JSON
    // description.
    if (command.parse_error)
        return command.parse_error;
    if (has_nul(core_id))
        return "invalid coreId";
    if (command.write)
        apply(core_id, *command.write);
    return std::nullopt;
}

void shutdown() {
    ember_shutdown();
}

}  // namespace ember
