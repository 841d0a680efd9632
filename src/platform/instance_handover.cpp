/*
 * Claims the single-instance name at start and routes later launches from the guard's listener to
 * the main thread.
 */
#include "platform/instance_handover.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/main_thread.h"

namespace platform {

std::unique_ptr<SingleInstanceGuard> claim_single_instance(std::string_view identifier) {
    auto guard = std::make_unique<SingleInstanceGuard>(identifier);
    switch (guard->claim(this_launch())) {
        case SingleInstanceGuard::Outcome::handed_over:
            // _exit skips destructors and stdio flushing, so buffered output is flushed by hand
            // first.
            std::fflush(stdout);
            _exit(0);
        case SingleInstanceGuard::Outcome::no_guard:
            return nullptr;
        case SingleInstanceGuard::Outcome::first_instance:
            break;
    }
    return guard;
}

// On the guard's listener thread: whether the launch is this run's is the main thread's to decide.
void take_launches_on_main_thread(SingleInstanceGuard& guard, std::function<bool(SecondLaunch)> take) {
    guard.listen([take = std::move(take)](SecondLaunch launch) {
        // Capturing take by reference works because ask_main_thread blocks this thread until the
        // answer is there.
        return ask_main_thread(
            [&take, launch = std::move(launch)]() mutable { return take(std::move(launch)); });
    });
}

}  // namespace platform
