/*
 * Opens a server connection whose events run on a loop thread, and lets other threads wait for
 * them with a deadline. Callbacks signal the loop; the waiting thread, which holds the loop lock,
 * then wakes and tests its own condition again. open waits this way for the context to become
 * ready, and finish_locked for a single operation. The destructor also clears up after an open
 * that failed halfway.
 */
#include "platform/audio/pulse_connection.h"

#include <pthread.h>
#include <pulse/rtclock.h>

#include "platform/real_time.h"

namespace platform::audio::pulse {
namespace {

struct Alarm {
    pa_threaded_mainloop* loop;
    bool rang = false;
};

void raise_priority(pa_threaded_mainloop*, void*) {
    platform::ask_for_real_time();
}

void ring(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* alarm) {
    auto* self = static_cast<Alarm*>(alarm);
    self->rang = true;
    pa_threaded_mainloop_signal(self->loop, 0);
}

}  // namespace

std::string connect_failure_text(int error) {
    if (error == PA_ERR_CONNECTIONREFUSED)
        return NO_SERVER;
    return pa_strerror(error);
}

Result<std::unique_ptr<Connection>> Connection::open(const char* thread_name, bool real_time) {
    // Each early return below destroys this object, so the destructor must cope with a loop or a
    // context that is still null.
    std::unique_ptr<Connection> connection(new Connection());
    connection->loop_ = pa_threaded_mainloop_new();
    if (connection->loop_ == nullptr)
        return Result<std::unique_ptr<Connection>>::failure("cannot create the audio main loop");
    pa_threaded_mainloop_set_name(connection->loop_, thread_name);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tavilorne Surface");
    connection->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->loop_),
                                                        "Tavilorne Surface", properties);
    pa_proplist_free(properties);
    if (connection->context_ == nullptr)
        return Result<std::unique_ptr<Connection>>::failure("cannot create the audio context");
    // The raw pointer stays good when the result is moved out, since the object itself stays where
    // it is on the heap.
    pa_context_set_state_callback(connection->context_, &Connection::state_changed, connection.get());
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return Result<std::unique_ptr<Connection>>::failure(
            connect_failure_text(pa_context_errno(connection->context_)));
    }
    // Until here no other thread runs the loop, so the calls above need no lock.
    if (pa_threaded_mainloop_start(connection->loop_) < 0)
        return Result<std::unique_ptr<Connection>>::failure("cannot start the audio main loop");
    {
        // Declared after connection, so a return from this block unlocks before the destructor
        // locks again and stops the loop.
        const Lock lock(*connection);
        // Under the lock: queueing the call changes the running loop's events.
        if (real_time)
            pa_threaded_mainloop_once_unlocked(connection->loop_, &raise_priority, nullptr);
        const bool ready = connection->wait_locked(
            [&] { return pa_context_get_state(connection->context_) == PA_CONTEXT_READY; });
        if (!ready) {
            return Result<std::unique_ptr<Connection>>::failure(
                connection->failed() ? connect_failure_text(pa_context_errno(connection->context_))
                                     : NO_ANSWER);
        }
    }
    return connection;
}

Connection::~Connection() {
    if (loop_ == nullptr)
        return;
    if (context_ != nullptr) {
        {
            const Lock lock(*this);
            // Cleared first, as the disconnect itself changes the state and would call back into
            // this object.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        context_ = nullptr;
    }
    // Stopping joins the loop thread, which needs the lock to finish, so the lock must be released
    // by now.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void Connection::state_changed(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop_, 0);
}

bool Connection::failed() const {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

std::string Connection::error_text() const {
    return pa_strerror(pa_context_errno(context_));
}

bool Connection::wait_locked(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    Alarm alarm{loop_};
    const pa_usec_t when = pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC;
    pa_time_event* event = pa_context_rttime_new(context_, when, &ring, &alarm);
    // The wait gives up the lock while it sleeps, and any signal on the loop ends it, so each
    // wake-up tests all three conditions again.
    while (!done() && !alarm.rang && !failed())
        pa_threaded_mainloop_wait(loop_);
    // The event points at alarm on this stack and must not outlive it.
    if (event != nullptr)
        pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done();
}

bool Connection::finish_locked(pa_operation* operation) {
    if (operation == nullptr)
        return false;
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    // Any state but running counts as finished, a cancelled operation included; true does not say
    // that the server granted the request.
    const bool finished =
        wait_locked([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!finished)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
}

}  // namespace platform::audio::pulse
