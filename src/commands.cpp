#include "commands.h"

#include "app/context.h"
#include "config/settings.h"
#include "mcu/mcu.h"
#include "startup_guard.h"

namespace commands {
namespace {

using bridge::AppHandlePtr;
using bridge::ArgumentReader;
using bridge::Outcome;

Outcome mcu_status(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success();
}

Outcome mcu_connect(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    const std::string addr = args.text("addr");
    const std::string name = args.text("name");
    if (auto error = mcu::connect(core_id, addr, name))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome mcu_disconnect(const ArgumentReader& args, const AppHandlePtr&) {
    mcu::disconnect(args.text("coreId"));
    return Outcome::success();
}

Outcome mcu_send(const ArgumentReader& args, const AppHandlePtr&) {
    const std::string core_id = args.text("coreId");
    if (auto error = mcu::send(core_id, args.bytes("bytes")))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome app_version(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success(std::string(app::APP_VERSION));
}

Outcome load_settings(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success(config::load_settings());
}

Outcome save_settings(const ArgumentReader& args, const AppHandlePtr&) {
    if (auto error = config::save_settings(args.value("settings")))
        return Outcome::failure(*error);
    return Outcome::success();
}

Outcome show_main_window(const ArgumentReader&, const AppHandlePtr& app) {
    if (!app)
        return Outcome::failure("main window not found");
    if (auto error = startup_guard::show_main_window(*app))
        return Outcome::failure(*error);
    return Outcome::success();
}

constexpr bridge::Command TABLE[] = {
    {"mcu_connect", bridge::Runs::main_thread, mcu_connect},
    {"mcu_disconnect", bridge::Runs::main_thread, mcu_disconnect},
    {"mcu_send", bridge::Runs::main_thread, mcu_send},
    {"mcu_status", bridge::Runs::main_thread, mcu_status},
    {"load_settings", bridge::Runs::main_thread, load_settings},
    {"save_settings", bridge::Runs::main_thread, save_settings},
    {"show_main_window", bridge::Runs::main_thread, show_main_window},
    {"app_version", bridge::Runs::main_thread, app_version},
};

}  // namespace

std::span<const bridge::Command> table() {
    return TABLE;
}

}  // namespace commands
