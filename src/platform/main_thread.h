#pragma once
// Handing work to the GLib main loop of the window shell from any thread.
#include <functional>

namespace platform {

// Runs `work` on the main thread (at once when already there).
void on_main_thread(std::function<void()> work);

// From another thread: runs `question` on the main thread and waits for its answer.  Once the
// loop has ended no answer comes, and the caller waits until the process is gone.
[[nodiscard]] bool ask_main_thread(std::function<bool()> question);

}  // namespace platform
