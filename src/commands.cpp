/*
 * Adapts the page's commands to the program's modules. A handler reads its arguments, calls one
 * module and turns the result into an Outcome, where an optional error text becomes a failure. The
 * handlers keep no state of their own; the "coreId" argument is what they pass on to say which
 * core is meant. TABLE ties each name to its handler and to the thread it runs on, and table()
 * hands that list out.
 */
#include "commands.h"

#include "app/context.h"
#include "config/settings.h"
#include "desktop/desktop.h"
#include "dhd/dhd.h"
#include "ember/ember.h"
#include "mcu/mcu.h"
#include "services/feedback_mail.h"
#include "services/machine_serial.h"
#include "services/update.h"
#include "services/web_pages.h"
#include "startup_guard.h"

namespace commands {
namespace {

using bridge::AppHandlePtr;
using bridge::ArgumentReader;
using bridge::Outcome;

// Looks at no connection, so a success says nothing about whether a core is connected.
Outcome mcu_status(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success();
}

// The arguments are read in statements of their own because the order in which call arguments are
// evaluated is unspecified. This way "coreId" is read first, then "addr", then "name", and with
// several bad arguments the same one is met first every time. Other handlers with more than one
// argument keep to this as well.
Outcome mcu_connect(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    const std::string addr = args.text("addr");
    const std::string name = args.text("name");
    if (auto error = mcu::connect(core_id, addr, name))
        return Outcome::failure(*error);
    return Outcome::success();
}

// No result is taken from the disconnect, so once the argument is read the answer is a success.
Outcome mcu_disconnect(const ArgumentReader& args, const AppHandlePtr&) {
    mcu::disconnect(args.text("coreId"));
    return Outcome::success();
}

// The data is read as bytes here, while the dhd, ember and desktop sends read a "text" argument.
Outcome mcu_send(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    if (auto error = mcu::send(core_id, args.bytes("bytes")))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome app_version(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success(std::string(app::APP_VERSION));
}

// There is no failure path: whatever the loader returns is the answer.
Outcome load_settings(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success(config::load_settings());
}

Outcome save_settings(const ArgumentReader& args, const AppHandlePtr& app) {
    nlohmann::json settings = args.value("settings");
    // The window and its pop-ups follow a new theme or mode at once, whether or not the file
    // could be written.
    if (app)
        app->follow_settings(settings);
    // The move gives the settings away, so this must stay their last use, after follow_settings
    // has read them. When saving fails, the page gets the error but the look already applied is
    // not turned back.
    if (auto error = config::save_settings(std::move(settings)))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome show_main_window(const ArgumentReader&, const AppHandlePtr& app) {
    // The handle may be null, and startup_guard takes a reference, so this test has to come before
    // the dereference.
    if (!app)
        return Outcome::failure("main window not found");
    if (auto error = startup_guard::show_main_window(*app))
        return Outcome::failure(*error);
    return Outcome::success();
}

// Unlike the other connect handlers, this one passes the application handle on, and it does so
// without testing it for null.
Outcome dhd_connect(const ArgumentReader& args, const AppHandlePtr& app) {
    const std::string core_id = args.text("coreId");
    const std::string addr = args.text("addr");
    if (auto error = dhd::connect(core_id, addr, app))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome dhd_disconnect(const ArgumentReader& args, const AppHandlePtr&) {
    dhd::disconnect(args.text("coreId"));
    return Outcome::success();
}

// Nothing is taken back from dhd::send, so a success means only that the text was handed over. The
// mcu, ember and desktop sends can answer with an error.
Outcome dhd_send(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    dhd::send(core_id, args.text("text"));
    return Outcome::success();
}

Outcome dhd_token_load(const ArgumentReader& args, const AppHandlePtr&) {
    return Outcome::success(dhd::token_load(args.text("coreId")));
}

Outcome dhd_token_store(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    if (auto error = dhd::token_store(core_id, args.text("token")))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome ember_connect(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    const std::string addr = args.text("addr");
    if (auto error = ember::connect(core_id, addr))
        return Outcome::failure(*error);
    return Outcome::success();
}

// The one disconnect handler here that can answer with a failure.
Outcome ember_disconnect(const ArgumentReader& args, const AppHandlePtr&) {
    if (auto error = ember::disconnect(args.text("coreId")))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome ember_send(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    const std::string text = args.text("text");
    if (auto error = ember::send(core_id, text))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome machine_serial(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success(services::machine_serial());
}

// The handler has no failure path of its own, so anything the check has to report travels inside
// the JSON value.
Outcome check_update(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success(services::to_json(services::check_update()));
}

// Both arguments are read before the handle is tested, so a problem with them shows up ahead of
// the missing application. The handle is needed because run_update works on the application
// itself.
Outcome run_update(const ArgumentReader& args, const AppHandlePtr& app) {
    const std::string url = args.text("url");
    const std::string sha256 = args.text("sha256");
    if (!app)
        return Outcome::failure("the application cannot be asked to exit");
    if (auto error = services::run_update(url, sha256, *app))
        return Outcome::failure(*error);
    return Outcome::success();
}

// The outcome of the probe is the value of a successful answer; it is not turned into a failure
// here.
Outcome probe_url(const ArgumentReader& args, const AppHandlePtr&) {
    return Outcome::success(services::probe_url(args.text("url")));
}

Outcome open_url(const ArgumentReader& args, const AppHandlePtr&) {
    if (auto error = services::open_url(args.text("url")))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome send_feedback(const ArgumentReader& args, const AppHandlePtr&) {
    // The check function goes into the reader, so the payload is examined while the arguments are
    // read, and feedback_payload_from works on what comes out of that.
    const nlohmann::json payload = args.record("payload", services::check_feedback_payload);
    if (auto error = services::send_feedback(services::feedback_payload_from(payload)))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome service_urls(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success(services::service_urls());
}

// Only "coreId" is required. A request with just "coreId" and "pgm": "A" connects with pgm "A", an
// empty pfl, pgm_on_pfl false and buffer_frames 0.
Outcome desktop_connect(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    desktop::Outputs outputs;
    outputs.pgm = args.optional_text("pgm").value_or("");
    outputs.pfl = args.optional_text("pfl").value_or("");
    outputs.pgm_on_pfl = args.optional_boolean("pgmOnPfl").value_or(false);
    outputs.buffer_frames = args.optional_u32("bufferFrames").value_or(0);
    if (auto error = desktop::connect(core_id, outputs))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome desktop_disconnect(const ArgumentReader& args, const AppHandlePtr&) {
    desktop::disconnect(args.text("coreId"));
    return Outcome::success();
}

Outcome desktop_send(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    if (auto error = desktop::send(core_id, args.text("text")))
        return Outcome::failure(*error);
    return Outcome::success();
}

// Sends a whole new set of outputs, not a change to the old one, so "pgm", "pfl" and "pgmOnPfl"
// are required here although desktop_connect lets them be left out. "bufferFrames" stays optional,
// and leaving it out passes 0; it does not keep an earlier number.
Outcome desktop_set_outputs(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    desktop::Outputs outputs;
    outputs.pgm = args.text("pgm");
    outputs.pfl = args.text("pfl");
    outputs.pgm_on_pfl = args.boolean("pgmOnPfl");
    outputs.buffer_frames = args.optional_u32("bufferFrames").value_or(0);
    desktop::set_outputs(core_id, outputs);
    return Outcome::success();
}

// The result holds either a value or an error, so ok() is asked before either is read. It is not
// const, which lets the device list be moved out.
Outcome desktop_output_devices(const ArgumentReader&, const AppHandlePtr&) {
    auto devices = desktop::output_devices();
    if (!devices.ok())
        return Outcome::failure(devices.error());
    return Outcome::success(std::move(devices.value()));
}

// A handler can be reached through table() only when it has a row here. Rows marked task_runtime
// may run while a main_thread row is running. The desktop module meets this: connecting,
// disconnecting and listing devices run on the task runtime, sending and setting outputs on the
// main thread. Its functions must therefore bear calls from several threads, and a page that needs
// the connection has to wait for the answer to desktop_connect before it sends.
constexpr bridge::Command TABLE[] = {
    {"mcu_connect", bridge::Runs::main_thread, mcu_connect},
    {"mcu_disconnect", bridge::Runs::main_thread, mcu_disconnect},
    {"mcu_send", bridge::Runs::main_thread, mcu_send},
    {"mcu_status", bridge::Runs::main_thread, mcu_status},
    {"load_settings", bridge::Runs::main_thread, load_settings},
    {"save_settings", bridge::Runs::main_thread, save_settings},
    {"show_main_window", bridge::Runs::main_thread, show_main_window},
    {"app_version", bridge::Runs::main_thread, app_version},
    {"dhd_connect", bridge::Runs::main_thread, dhd_connect},
    {"dhd_disconnect", bridge::Runs::main_thread, dhd_disconnect},
    {"dhd_send", bridge::Runs::main_thread, dhd_send},
    {"dhd_token_load", bridge::Runs::main_thread, dhd_token_load},
    {"dhd_token_store", bridge::Runs::main_thread, dhd_token_store},
    {"ember_connect", bridge::Runs::main_thread, ember_connect},
    {"ember_disconnect", bridge::Runs::main_thread, ember_disconnect},
    {"ember_send", bridge::Runs::main_thread, ember_send},
    {"machine_serial", bridge::Runs::task_runtime, machine_serial},
    {"check_update", bridge::Runs::main_thread, check_update},
    {"run_update", bridge::Runs::main_thread, run_update},
    {"probe_url", bridge::Runs::main_thread, probe_url},
    {"open_url", bridge::Runs::main_thread, open_url},
    {"send_feedback", bridge::Runs::main_thread, send_feedback},
    {"service_urls", bridge::Runs::main_thread, service_urls},
    {"desktop_connect", bridge::Runs::task_runtime, desktop_connect},
    {"desktop_disconnect", bridge::Runs::task_runtime, desktop_disconnect},
    {"desktop_send", bridge::Runs::main_thread, desktop_send},
    {"desktop_set_outputs", bridge::Runs::main_thread, desktop_set_outputs},
    {"desktop_output_devices", bridge::Runs::task_runtime, desktop_output_devices},
};

}  // namespace

// The span refers to the static array, so it stays valid for the whole run and nothing is copied.
std::span<const bridge::Command> table() {
    return TABLE;
}

}  // namespace commands
