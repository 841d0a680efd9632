#include "commands.h"

#include "app/context.h"
#include "startup_guard.h"

namespace commands {
namespace {

using bridge::AppHandlePtr;
using bridge::ArgumentReader;
using bridge::Outcome;

Outcome mcu_status(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success();
}

Outcome app_version(const ArgumentReader&, const AppHandlePtr&) {
    return Outcome::success(std::string(app::APP_VERSION));
}

Outcome show_main_window(const ArgumentReader&, const AppHandlePtr& app) {
    if (!app)
        return Outcome::failure("main window not found");
    if (auto error = startup_guard::show_main_window(*app))
        return Outcome::failure(*error);
    return Outcome::success();
}

constexpr bridge::Command TABLE[] = {
    {"mcu_status", bridge::Runs::main_thread, mcu_status},
    {"show_main_window", bridge::Runs::main_thread, show_main_window},
    {"app_version", bridge::Runs::main_thread, app_version},
};

}  // namespace

std::span<const bridge::Command> table() {
    return TABLE;
}

}  // namespace commands
