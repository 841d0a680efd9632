#pragma once
// Hands a page address or a file path to the desktop's opener (xdg-open).  The program is started
// with posix_spawn and the target as its one argument (never through a shell), with the standard
// streams inherited; it is not waited for, and a thread of the opener's own reaps it.  Safe from any thread.
#include <optional>
#include <string>

namespace platform {

class Opener {
  public:
    // The program to start, looked up in PATH when it holds no "/".  Tests name a recorder here.
    explicit Opener(std::string program = "xdg-open") : program_(std::move(program)) {}

    // Nothing once the program has started, otherwise the system's description of the failure.
    [[nodiscard]] std::optional<std::string> open(const std::string& target) const;

  private:
    std::string program_;
};

}  // namespace platform
