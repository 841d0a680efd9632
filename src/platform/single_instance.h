#pragma once
// Single-instance guard over an abstract Unix socket named after the application identifier and
// the user id, so no bus or file is needed and a crashed instance leaves nothing behind.  The name
// is open to every user of the machine, so each side checks the other's user before it hears or
// says anything.  The running instance answers every launch it hears: taken, or ending, in which
// case the launch waits for it to be gone and then becomes the running instance itself.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

struct SecondLaunch {
    std::vector<std::string> arguments;
    std::string working_directory;
    // What a launcher handed the launch to let its window take the focus (empty: nothing). A
    // Wayland compositor raises or restores a window only for such a token.
    std::string activation_token;
};

// This process's launch: its arguments after the program's name, its working directory and the
// launcher's token (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID).
[[nodiscard]] SecondLaunch this_launch();

// The first of the two variables that holds a usable token, or nothing.
[[nodiscard]] std::string activation_token(const char* xdg_activation_token, const char* desktop_startup_id);

// A token goes into the display's own requests, which take a line of printable text of bounded
// length: anything else (or nothing) is no token.
[[nodiscard]] bool usable_activation_token(std::string_view token);

class SingleInstanceGuard {
  public:
    enum class Outcome { first_instance, handed_over, no_guard };

    explicit SingleInstanceGuard(std::string_view identifier);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Hands this launch to a running instance of this user (handed_over: the caller ends with 0),
    // or becomes the running instance.  Two launches at the same moment settle on one of them.  An
    // instance that is ending is waited for (up to `patience`), then this launch takes its place;
    // one that does not answer within `patience` keeps the launch, which it hears when it can.
    // The name held by another user's process hears nothing: this launch runs without a guard.
    [[nodiscard]] Outcome claim(const SecondLaunch& launch,
                                std::chrono::milliseconds patience = std::chrono::seconds(10));

    // Serves later launches for the rest of the run on a thread of its own; `on_launch` runs there
    // and says whether this instance took the launch (false: it is ending, and so it stays: every
    // later launch is told so without asking).  Only processes of this user are heard.
    void listen(std::function<bool(SecondLaunch)> on_launch);

    // Gives up the endpoint so the next launch becomes the running instance; it waits for a call of
    // `on_launch` under way, so never from a thread that such a call waits for.  An instance that
    // ends keeps the endpoint until the process is gone, which gives it up by itself.
    void release();

  private:
    std::string address_;
    int listener_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::thread listener_thread_;
};

}  // namespace platform
