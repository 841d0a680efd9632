/*
 * Starts the program in a fixed order: context, start-up guard, window shell, event loop. The
 * context is built on a separate thread with its own stack size and handed back through a shared
 * struct. A failure in context building or in the shell's build step ends the process through
 * fatal().
 */
#include "lib.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/window_appearance.h"
#include "bridge/task_runtime.h"
#include "commands.h"
#include "config/settings.h"
#include "platform/window_shell.h"
#include "setup.h"
#include "startup_guard.h"

namespace lib {
namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

// Leaves through _exit, so neither atexit handlers nor static destructors run; that is why the
// message is flushed by hand.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    _exit(101);
}

// Carries the result across the thread boundary; an empty context after the join means the build
// failed.
struct ContextBuild {
    std::optional<app::AppContext> context;
};

void* build_context_thread(void* data) {
    auto* build = static_cast<ContextBuild*>(data);
    // An exception leaving a thread's start function would terminate the process, so it is printed
    // here and run() reports the failure.
    try {
        build->context = app::build_context();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "application context: %s\n", error.what());
    }
    return nullptr;
}

std::optional<app::AppContext> build_context_on_large_stack() {
    ContextBuild build;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK_BYTES);
    pthread_t thread;
    // The thread writes into a local variable of this function, so the join below must come before
    // the return.
    const int error = pthread_create(&thread, &attributes, build_context_thread, &build);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number instead of setting errno, hence strerror(error).
    if (error != 0)
        fatal("cannot create the context-building thread: " + std::string(std::strerror(error)));
    pthread_join(thread, nullptr);
    return std::move(build.context);
}

}  // namespace

void run() {
    std::optional<app::AppContext> context = build_context_on_large_stack();
    if (!context)
        fatal("building the application context failed");
    // The name is copied now because the context is moved into build() further down.
    const std::string display_name =
        context->product_name.empty() ? "Tavilorne Surface" : context->product_name;
    startup_guard::install(display_name);

    // Static storage lets the command handler use the runtime without capturing it, and keeps it
    // alive past this function's locals.
    static bridge::TaskRuntime runtime;
    platform::ApplicationBuilder builder;
    builder
        .single_instance([](const bridge::AppHandlePtr& app, platform::SecondLaunch launch) {
            if (app)
                app->bring_main_window_back(launch.activation_token);
        })
        .window_geometry({.size = true, .position = true, .maximized = true, .fullscreen = true})
        .on_window_event(
            [](std::string_view label, platform::WindowEvent event, const bridge::AppHandlePtr& app) {
                // Only closing the window labelled "main" asks the program to exit; close requests
                // from other windows are ignored here.
                if (event == platform::WindowEvent::close_requested && label == "main" && app)
                    app->request_exit(0);
            })
        .setup(setup::run_setup_hook)
        .appearance(app::window_appearance(config::load()))
        .command_handler([](bridge::Request& request, const bridge::AppHandlePtr& app) {
            return bridge::dispatch(commands::table(), request, app, runtime);
        });
    auto built = builder.build(std::move(*context));
    // The build result holds either an error text or the application, so the std::get below cannot
    // throw once this check has passed.
    if (auto* error = std::get_if<std::string>(&built))
        fatal("the application cannot be built: " + *error);
    std::get<std::unique_ptr<platform::Application>>(built)->run(
        [](const bridge::AppHandlePtr&, platform::RunEvent event) {
            if (event == platform::RunEvent::exit)
                setup::run_exit_hook();
        });
    std::abort();  // run() ends the process; this is never reached
}

}  // namespace lib
