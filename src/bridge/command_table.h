#pragma once
// The command bridge: a fixed table of named commands, each reading its arguments by kind and
// handing them to the module that owns the feature.  Synchronous commands run on the calling
// (main) thread; the table's asynchronous ones run on the task runtime and answer from there.
#include <nlohmann/json.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/app_handle.h"
#include "bridge/arguments.h"
#include "bridge/task_runtime.h"

namespace bridge {

enum class Runs { main_thread, task_runtime };

// A command's answer: a JSON value, or one error text passed to the page unchanged.  The value
// keeps its keys in the order they were built, since some answers fix their key order.
struct Outcome {
    bool ok = true;
    nlohmann::ordered_json value;
    std::string error;

    static Outcome success(nlohmann::ordered_json value = nullptr) { return {true, std::move(value), {}}; }
    static Outcome failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

using CommandBody = Outcome (*)(const ArgumentReader& args, const AppHandlePtr& app);

struct Command {
    std::string_view name;
    Runs runs;
    CommandBody body;
};

// Answers a request exactly once, possibly from a worker thread of the task runtime.
using Responder = std::function<void(Outcome)>;

struct Request {
    std::string name;
    Payload payload;
    Responder respond;
};

// The failure text for a name that is not in the table.
std::string not_found_text(std::string_view name);

// Runs the request if its name is in the table (exact, case-sensitive) and reports true; the answer
// is given now or, for asynchronous commands, when their task ends.  Reports false, leaving the
// request unanswered, when the name is unknown.
bool dispatch(std::span<const Command> table, Request& request, const AppHandlePtr& app,
              TaskRuntime& runtime);

// Like dispatch, but answers an unknown name with not_found_text itself.
void dispatch_or_refuse(std::span<const Command> table, Request request, const AppHandlePtr& app,
                        TaskRuntime& runtime);

}  // namespace bridge
