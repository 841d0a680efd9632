#pragma once
// Runs one command of the real command table the way the bridge does, and waits for its answer.
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/command_table.h"
#include "commands.h"

namespace ember::test {

inline bridge::Outcome call(const std::string& name, nlohmann::json args, const bridge::AppHandlePtr& app) {
    static bridge::TaskRuntime runtime(1);
    auto promise = std::make_shared<std::promise<bridge::Outcome>>();
    bridge::Request request;
    request.name = name;
    request.payload.value = std::move(args);
    request.respond = [promise](bridge::Outcome o) { promise->set_value(std::move(o)); };
    if (!bridge::dispatch(commands::table(), request, app, runtime))
        return bridge::Outcome::failure("no such command: " + name);
    return promise->get_future().get();
}

}  // namespace ember::test
