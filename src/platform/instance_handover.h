#pragma once
// The single-instance hand-over of the window shell (platform/single_instance.h): a second launch
// ends at start with code 0 once the running instance has it, and the running instance takes
// later launches on its main thread for as long as its exit has not begun.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/single_instance.h"

namespace platform {

// Before the display opens: hands this launch to a running instance and ends the process with 0,
// or returns the guard of this, the first instance; nothing where the name is not ours to guard.
[[nodiscard]] std::unique_ptr<SingleInstanceGuard> claim_single_instance(std::string_view identifier);

// Hears later launches for the rest of the run; `take` runs on the main thread and says whether
// the launch is this run's (false once the exit has begun).
void take_launches_on_main_thread(SingleInstanceGuard& guard, std::function<bool(SecondLaunch)> take);

}  // namespace platform
