/*
 * Finds a command by name and sees that its outcome reaches the responder. A main-thread command
 * is run and answered before dispatch returns; any other is moved into a task that does the same
 * later. Both paths go through run_body, which turns standard exceptions into failure outcomes.
 */
#include "bridge/command_table.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace bridge {
namespace {

Outcome run_body(const Command& command, const Payload& payload, const AppHandlePtr& app) {
    try {
        const ArgumentReader reader(command.name, payload);
        return command.body(reader, app);
    } catch (const ArgumentError& error) {
        return Outcome::failure(error.what());
    } catch (const std::exception& error) {
        return Outcome::failure(error.what());
    }
}

}  // namespace

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

bool dispatch(std::span<const Command> table, Request& request, const AppHandlePtr& app,
              TaskRuntime& runtime) {
    const auto hit =
        std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == request.name; });
    if (hit == table.end())
        return false;
    const Command command = *hit;
    if (command.runs == Runs::main_thread) {
        request.respond(run_body(command, request.payload, app));
        return true;
    }
    // The task outlives this call, so it owns the request and copies the command and handle; the
    // caller's request is moved from once dispatch returns true.
    auto moved = std::make_shared<Request>(std::move(request));
    runtime.post([command, moved, app] { moved->respond(run_body(command, moved->payload, app)); });
    return true;
}

void dispatch_or_refuse(std::span<const Command> table, Request request, const AppHandlePtr& app,
                        TaskRuntime& runtime) {
    // On false the request has not been moved, so its name and responder are still usable.
    if (!dispatch(table, request, app, runtime))
        request.respond(Outcome::failure(not_found_text(request.name)));
}

}  // namespace bridge
