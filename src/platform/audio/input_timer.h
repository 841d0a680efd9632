#pragma once
// The release ticks of the inputs on one connection, from one timer of its loop.  Loop thread,
// or the loop lock held.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/audio/pulse_connection.h"

namespace platform::audio {

// An input whose held blocks the timer hands on when their time has come.
class TimedInput {
  public:
    // Hands on every held block whose tick has come, and asks the timer for the next one.
    virtual void release() = 0;

  protected:
    ~TimedInput() = default;
};

// The release ticks of every input on one connection come from one timer.  Arming a timer
// writes to the loop's wake-up pipe, so one timer costs a tick one write, not one per input.
// The outputs of the connection release what is due at each request (release_due), and the
// timer rings only when no output asked in time.  Loop thread, or the loop lock held.
class InputTimer {
  public:
    explicit InputTimer(std::shared_ptr<pulse::Connection> connection) : connection_(std::move(connection)) {}
    InputTimer(const InputTimer&) = delete;
    InputTimer& operator=(const InputTimer&) = delete;
    ~InputTimer();

    void add(TimedInput* input) { waiting_.push_back({input, 0}); }
    void remove(TimedInput* input) {
        std::erase_if(waiting_, [input](const Waiting& w) { return w.input == input; });
    }
    void add_output() { ++outputs_; }
    void remove_output() { --outputs_; }

    // The input's release() is to run at `at` or later; a later call replaces an earlier one.
    void wake(TimedInput* input, pa_usec_t at);

    // An output is about to render: the inputs hand on what is due, and the timer moves past
    // the output's next request.
    void serve() {
        release_due();
        rearm();
    }

  private:
    struct Waiting {
        TimedInput* input;
        pa_usec_t at;  // 0: not waiting
    };

    // While an output is open, the timer only stands in for its requests.
    [[nodiscard]] pa_usec_t ring_time(pa_usec_t at) const;

    // Runs the release() of every input whose time has come.
    void release_due();
    // Sets the timer for the earliest input still waiting.
    void rearm();

    void arm(pa_usec_t at);

    static void rang(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    std::shared_ptr<pulse::Connection> connection_;
    std::vector<Waiting> waiting_;
    pa_time_event* event_ = nullptr;
    pa_usec_t armed_ = 0;  // 0: not armed
    int outputs_ = 0;      // outputs that release at their requests
};

// The input timer of a connection: the one its streams use while any is open, otherwise a new one.
// The caller holds that connection's loop lock, so no stream of it is closing meanwhile.
[[nodiscard]] std::shared_ptr<InputTimer> input_timer(const std::shared_ptr<pulse::Connection>& connection);

}  // namespace platform::audio
