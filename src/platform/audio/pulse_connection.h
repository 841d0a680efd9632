#pragma once
// One connection to the PulseAudio server on a threaded main loop of its own.  Every wait on the
// server has a deadline, and tearing the connection down never waits for the server.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/audio.h"

namespace platform::audio::pulse {

// How long any single exchange with the server may take.
inline constexpr std::chrono::milliseconds SERVER_DEADLINE{2000};

class Connection {
  public:
    // Connects to the default server; `thread_name` names the loop's thread.  A real-time
    // connection asks for round-robin real-time scheduling of its thread (as audio I/O threads
    // have), and runs at normal priority when the system refuses.
    [[nodiscard]] static Result<std::unique_ptr<Connection>> open(const char* thread_name,
                                                                  bool real_time = false);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] pa_threaded_mainloop* loop() const { return loop_; }
    [[nodiscard]] pa_context* context() const { return context_; }

    // The loop lock, held by every caller of the two waits below.
    class Lock {
      public:
        explicit Lock(const Connection& connection) : loop_(connection.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until `done` holds, the deadline passes or the connection fails.
    // True when `done` holds.
    [[nodiscard]] bool wait_locked(const std::function<bool()>& done,
                                   std::chrono::milliseconds limit = SERVER_DEADLINE);
    // With the lock held: waits for an operation to finish, cancelling it at the deadline.
    // Takes over the operation.  True when it finished.
    [[nodiscard]] bool finish_locked(pa_operation* operation);

    [[nodiscard]] bool failed() const;
    // The server's text for the last failure.
    [[nodiscard]] std::string error_text() const;

    // Wakes every waiter; for callbacks that complete what a waiter waits for.
    void signal() const { pa_threaded_mainloop_signal(loop_, 0); }

  private:
    Connection() = default;
    static void state_changed(pa_context* context, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// The text the layer gives when the server does not answer in time.
inline constexpr const char* NO_ANSWER = "audio server did not answer in time";
// The text for a connection that nobody accepts: no server listens where the client looks.
inline constexpr const char* NO_SERVER = "no sound server is running";

// What a failed connection attempt with the server's error code tells people.
[[nodiscard]] std::string connect_failure_text(int error);

}  // namespace platform::audio::pulse
