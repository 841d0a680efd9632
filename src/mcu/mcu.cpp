#include "mcu/mcu.h"

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "logging/log.h"
#include "mcu/address.h"
#include "mcu/command_queue.h"
#include "mcu/events.h"
#include "mcu/worker.h"
#include "platform/real_time.h"
#include "platform/thread_name.h"

namespace mcu {
namespace {

constexpr auto SHUTDOWN_WAIT = std::chrono::milliseconds(500);

std::atomic<bool> WORKER_STARTED{false};
std::atomic<bool> SHUT_DOWN{false};

// The "rtp-midi-poll" thread, joined once it has confirmed the shutdown.  Never destroyed: a worker
// that has not confirmed in time is left to the process's end instead of being waited for.
std::thread& poll_worker() {
    static auto* const WORKER = new std::thread;
    return *WORKER;
}

// Queues a command that a full queue refuses, with the log line naming what was dropped.
std::optional<std::string> queue_or_refuse(McuCmd command, const char* kind, const std::string& core_id) {
    const Admission admission = command_queue().push(std::move(command));
    if (admission.queued)
        return std::nullopt;
    logging::warn("mcu", "mcu CMD_QUEUE full (" + std::to_string(admission.waiting) + ") — dropping " + kind +
                             " for " + core_id);
    return BUSY_TEXT;
}

void poll_thread() {
    platform::name_thread(pthread_self(), "rtp-midi-poll");
    // A surface's button press should reach the page, and a fader move the console, without
    // waiting for a processor on a busy machine.
    platform::ask_for_real_time();
    run_worker(command_queue());
}

}  // namespace

void start_session(const bridge::AppHandlePtr& app) {
    set_app(app);
    if (WORKER_STARTED.exchange(true))
        return;
    try {
        poll_worker() = std::thread(poll_thread);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "spawn rtp-midi thread: %s\n", error.what());
        std::fflush(stderr);
        _exit(101);
    }
}

void shutdown() {
    if (!WORKER_STARTED.load() || SHUT_DOWN.exchange(true))
        return;
    Shutdown command;
    std::future<void> confirmed = command.reply.get_future();
    (void)command_queue().push(std::move(command));
    bool ended = false;
    if (confirmed.wait_for(SHUTDOWN_WAIT) == std::future_status::ready) {
        try {
            confirmed.get();
            ended = true;
        } catch (const std::future_error&) {
            // the worker is gone without confirming
        }
    }
    if (ended)
        poll_worker().join();
    else
        logging::warn("mcu", "mcu: the poll thread did not end the sessions within 500ms");
}

std::optional<std::string> connect(const std::string& core_id, const std::string& addr,
                                   const std::string& name) {
    const auto address = split_address(addr);
    if (!address)
        return INVALID_PORT_TEXT;
    return queue_or_refuse(Connect{core_id, address->host, name, address->port}, "Connect", core_id);
}

void disconnect(const std::string& core_id) {
    (void)command_queue().push(Disconnect{core_id});
}

std::optional<std::string> send(const std::string& core_id, std::vector<std::uint8_t> bytes) {
    return queue_or_refuse(Send{core_id, std::move(bytes)}, "Send", core_id);
}

}  // namespace mcu
