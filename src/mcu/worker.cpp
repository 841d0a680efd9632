#include "mcu/worker.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "mcu/callbacks.h"
#include "rtpmidi/rtpmidi_ffi.h"

namespace mcu {
namespace {

bool has_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// Each returns whether the worker goes on.
bool execute(Connect& command) {
    if (has_nul(command.id) || has_nul(command.ip) || has_nul(command.name)) {
        emit_error(command.id, "bad-params");
        return true;
    }
    const int result =
        rtpmidi_connect(command.id.c_str(), command.ip.c_str(), command.port, command.name.c_str());
    if (const auto code = connect_failure_code(result))
        emit_error(command.id, *code);
    return true;
}

bool execute(Disconnect& command) {
    if (!has_nul(command.id))
        rtpmidi_disconnect(command.id.c_str());
    return true;
}

bool execute(Send& command) {
    if (!has_nul(command.id))
        rtpmidi_send(command.id.c_str(), command.bytes.data(), command.bytes.size());
    return true;
}

bool execute(Shutdown& command) {
    const int ended = rtpmidi_end();
    logging::info("mcu",
                  "mcu: " + std::to_string(ended) + " session(s) ended, BY sent to every connected peer");
    command.reply.set_value();
    return false;
}

// One round of the sessions: right after a wait only the sockets it found readable are read, with
// no second readiness poll on the way to a datagram; otherwise the engine looks at every socket.
// Either way what is known is used once.
int read_sessions(const std::array<int, RTPMIDI_MAX_DESCRIPTORS>& readable,
                  std::optional<std::size_t>& readable_count) {
    const std::optional<std::size_t> known = std::exchange(readable_count, std::nullopt);
    return known ? rtpmidi_tick_ready(readable.data(), *known) : rtpmidi_tick();
}

}  // namespace

std::optional<std::string_view> connect_failure_code(int result) {
    switch (result) {
        case RTPMIDI_OK:
            return std::nullopt;
        case RTPMIDI_TABLE_FULL:
            return "table-full";
        case RTPMIDI_NO_PORT:
            return "no-port";
        case RTPMIDI_BAD_PARAMS:
            return "bad-params";
        default:
            return "connect-failed";
    }
}

bool starts_gathering(std::chrono::steady_clock::time_point now,
                      std::optional<std::chrono::steady_clock::time_point> last_command_wake) {
    return last_command_wake && now - *last_command_wake < GATHER_SPAN;
}

int gathering_time_out(int next_timer, std::chrono::steady_clock::time_point now,
                       std::chrono::steady_clock::time_point until) {
    const auto left = until > now ? std::chrono::ceil<std::chrono::milliseconds>(until - now).count() : 0;
    return next_timer >= 0 && next_timer < left ? next_timer : static_cast<int>(left);
}

int wait_time_out(int next_timer, bool can_be_woken) {
    if (can_be_woken)
        return next_timer;
    // Nothing would end the wait for a queued command: look at the queue every millisecond.
    return next_timer < 0 || next_timer > 1 ? 1 : next_timer;
}

namespace {

using Clock = std::chrono::steady_clock;

// Executes a taken run of commands; false once one of them ends the worker.
bool execute_all(std::vector<McuCmd>& taken) {
    // A gathered run of commands leaves in one system call per socket, not one per message.
    const bool held = taken.size() > 1;
    if (held)
        rtpmidi_hold();
    for (McuCmd& command : taken) {
        if (!std::visit([](auto& c) { return execute(c); }, command))
            return false;
    }
    if (held)
        rtpmidi_release();
    return true;
}

// The worker's loop: commands, a round of the sessions when something is due for them, then one
// wait for a command, a socket or a timer.
class WorkerLoop {
  public:
    explicit WorkerLoop(CommandQueue& queue) : queue_(queue), wake_(queue.wake().descriptor()) {}
    void run();

  private:
    bool wait(bool gathering, Clock::time_point now);
    void note_wake(bool by_signal, bool gathering);

    CommandQueue& queue_;
    const int wake_;
    std::array<pollfd, 1 + RTPMIDI_MAX_DESCRIPTORS> watched_{};
    std::array<int, RTPMIDI_MAX_DESCRIPTORS> sockets_{};
    // The sessions are read when a socket became readable or a timer fell due; a wake-up for a
    // command alone has nothing for them.
    bool sessions_due_ = true;
    // The sockets the last wait found readable, handed on so that reading them asks the system
    // nothing more; unknown before the first wait and after a failed one.
    std::array<int, RTPMIDI_MAX_DESCRIPTORS> readable_{};
    std::optional<std::size_t> readable_count_;
    // While gathering only a command that comes alone raises the signal: the others wait for the
    // end of the gathering, or for a wake-up by a socket, a timer or such a command before it.
    bool gathering_on_ = false;
    Clock::time_point gathering_until_{};
    std::optional<Clock::time_point> last_command_wake_;
    std::vector<McuCmd> taken_;
};

void WorkerLoop::run() {
    for (;;) {
        queue_.take_all(taken_);
        if (!execute_all(taken_))
            return;
        // MIDI was handed on or a socket still holds datagrams: commands that came meanwhile are
        // taken at once; datagrams still waiting end the wait below at once, so no second round of
        // every session is needed to find them.
        if (sessions_due_ && read_sessions(readable_, readable_count_) != 0 && !queue_.empty())
            continue;
        const Clock::time_point now = Clock::now();
        if (gathering_on_ && now >= gathering_until_) {
            // Commands still came: gather on; none did: the next one is executed at once again.
            gathering_on_ = !taken_.empty();
            gathering_until_ = now + GATHER_SPAN;
            last_command_wake_.reset();
        }
        const bool gathering = gathering_on_;
        // A command queued from here on raises the signal (while gathering, one that comes alone),
        // so the wait below cannot miss it.
        if (gathering && !queue_.begin_gathering()) {
            // A command that came alone waits: the stream has stopped, and a command close behind
            // it begins the next gathering.
            gathering_on_ = false;
            last_command_wake_ = now;
            continue;
        }
        if (!gathering && !queue_.begin_wait())
            continue;
        note_wake(wait(gathering, now), gathering);
    }
}

// One wait on the signal and every session socket; whether the signal ended it.
bool WorkerLoop::wait(bool gathering, Clock::time_point now) {
    std::size_t count = 0;
    const bool signal_watched = wake_ >= 0;
    if (signal_watched)
        watched_[count++] = {wake_, POLLIN, 0};
    const std::size_t first_socket = count;
    const std::size_t open = rtpmidi_descriptors(sockets_.data(), sockets_.size());
    for (std::size_t i = 0; i < open; ++i)
        watched_[count++] = {sockets_[i], POLLIN, 0};
    const int next_timer = rtpmidi_next_timeout();
    const int time_out = gathering ? gathering_time_out(next_timer, now, gathering_until_)
                                   : wait_time_out(next_timer, wake_ >= 0);
    const int ready = ::poll(watched_.data(), count, time_out);
    if (gathering)
        queue_.end_gathering();
    else
        queue_.end_wait();
    // A due timer counts even when a command woke the wait, or a steady stream of commands
    // would hold the timers back.
    const bool timer_due =
        ready < 0 || wake_ < 0 || next_timer == 0 || (ready == 0 && time_out == next_timer);
    sessions_due_ = timer_due;
    readable_count_.reset();
    if (ready >= 0) {
        readable_count_ = 0;
        for (std::size_t i = first_socket; i < count; ++i) {
            if (watched_[i].revents != 0)
                readable_[(*readable_count_)++] = watched_[i].fd;
        }
        sessions_due_ = sessions_due_ || *readable_count_ > 0;
    }
    const bool by_signal = ready > 0 && signal_watched && watched_[0].revents != 0;
    if (by_signal)
        queue_.wake().clear();
    return by_signal;
}

// Whether the next command gathers: a command that woke the wait close behind the one before.
void WorkerLoop::note_wake(bool by_signal, bool gathering) {
    if (by_signal && gathering) {
        gathering_on_ = false;
        last_command_wake_ = Clock::now();
    } else if (by_signal && !sessions_due_) {
        const Clock::time_point now = Clock::now();
        if (starts_gathering(now, last_command_wake_)) {
            gathering_on_ = true;
            gathering_until_ = now + GATHER_SPAN;
        }
        last_command_wake_ = now;
    } else if (sessions_due_) {
        last_command_wake_.reset();
    }
}

}  // namespace

void run_worker(CommandQueue& queue) {
    rtpmidi_init(on_midi, on_connected, on_disconnected, on_error);
    WorkerLoop(queue).run();
}

}  // namespace mcu
