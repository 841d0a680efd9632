#pragma once
// The engine thread "desktop-audio": finds the inputs, builds one strip per input plus the
// Master, opens the outputs and then the inputs, publishes the mixer to the commands and works
// on a 40 ms cycle (output requests, lost devices, offline strips, block sizes, meters) until it
// is told to stop or its programme output fails.  Every event of the session leaves from here.
//
// Threads: Control is shared by the session record and the engine thread; its two locks are held
// only for a take or a copy, and the engine never holds both.
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop/channels.h"
#include "desktop/desktop.h"
#include "desktop/guarded.h"

namespace desktop {

struct Control {
    Guarded<std::shared_ptr<Shared>> shared;  // empty until the engine has opened its streams
    Guarded<std::optional<Outputs>> pending;  // the output request not yet applied
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};  // the engine thread has returned from its body
};

using Emitter = std::function<void(const nlohmann::json&)>;

// The engine's body; returns when the session has ended (its last state emitted).
void run(const std::string& core_id, const std::shared_ptr<Control>& control, const Emitter& emit);

// Starts `run` on a thread named "desktop-audio"; throws std::system_error when it cannot.
[[nodiscard]] std::thread start(std::string core_id, std::shared_ptr<Control> control, Emitter emit);

}  // namespace desktop
