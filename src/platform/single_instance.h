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
};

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
