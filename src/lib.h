#pragma once
// The program itself: builds the application context, arms the start-up watchdog, assembles the
// window shell with the program's hooks and command table, and runs the event loop.

namespace lib {

// Runs on the main thread and never returns: the shell ends the process.
[[noreturn]] void run();

}  // namespace lib
