#pragma once
// Single-instance guard over an abstract Unix socket named after the application identifier and
// the user id, so no bus or file is needed and a crashed instance leaves nothing behind.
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

    // Hands this launch to a running instance (handed_over: the caller ends with 0), or becomes the
    // running instance.  Two launches at the same moment settle on one of them.
    [[nodiscard]] Outcome claim(const SecondLaunch& launch);

    // Serves later launches for the rest of the run on a thread of its own; `on_launch` runs there.
    // Only processes of this user are heard: the abstract socket is open to the whole machine.
    void listen(std::function<void(SecondLaunch)> on_launch);

    // Gives up the endpoint so the next launch becomes the running instance.
    void release();

  private:
    [[nodiscard]] bool hand_over(const SecondLaunch& launch) const;

    std::string address_;
    int listener_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::thread listener_thread_;
};

}  // namespace platform
