#pragma once
// Runs tests/peers/rtpmidi/peer.js (the npm "rtpmidi" package as a real
// AppleMIDI peer) as a child process and talks to it in lines.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rtpmidi::test {

// Called while waiting, so the engine under test keeps running.
using Pump = std::function<void()>;

class NpmPeer {
  public:
    NpmPeer();  // fails the test (not skips) when node or the package is missing
    ~NpmPeer();
    NpmPeer(const NpmPeer&) = delete;
    NpmPeer& operator=(const NpmPeer&) = delete;

    void command(const std::string& line);
    // Stops the peer's process, and lets it run on: whatever reaches its
    // sockets meanwhile waits for it there.
    void pause();
    void resume();
    // The first event line starting with prefix, waiting at most timeout.
    std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds timeout,
                                        const Pump& pump);
    // Forgets the lines seen so far, so the next wait looks only at later ones.
    void skip_seen();
    // Every event line seen so far.
    [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
    [[nodiscard]] bool started() const { return pid_ > 0; }

  private:
    void read_available();

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t consumed_ = 0;
};

}  // namespace rtpmidi::test
