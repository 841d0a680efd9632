#include <system_error>

#include "dhd/dhd.h"
#include "dhd/registry.h"
#include "dhd/session.h"
#include "logging/log.h"
#include "platform/thread_set.h"

namespace dhd {
namespace {

// The session threads.  A stopped session's thread still closes its connection (at most
// CLOSE_LIMIT) and ends by itself; the set joins it then.  At the process's end the sessions are
// stopped first, so that joining them is bounded.
class SessionThreads {
  public:
    ~SessionThreads() { stop_all(); }
    platform::ThreadSet threads;
};

SessionThreads& session_threads() {
    static SessionThreads THREADS;
    return THREADS;
}

}  // namespace

std::optional<std::string> connect(const std::string& core_id, const std::string& addr,
                                   bridge::AppHandlePtr app) {
    auto link = std::make_shared<SessionLink>();
    if (const std::shared_ptr<SessionLink> replaced = sessions().replace(core_id, link))
        replaced->stop();
    try {
        session_threads().threads.start("dhd-ws-" + core_id, [core_id, addr, app = std::move(app), link] {
            run(core_id, addr, app, link);
        });
    } catch (const std::system_error& error) {
        // No thread serves the new entry: take it out again rather than let it swallow texts.
        sessions().remove_if_current(core_id, link.get());
        logging::error("dhd", core_id + ": cannot start the session thread: " + error.what());
        return error.what();
    }
    return std::nullopt;
}

void disconnect(const std::string& core_id) {
    if (const std::shared_ptr<SessionLink> link = sessions().take(core_id))
        link->stop();
}

void send(const std::string& core_id, std::string text) {
    sessions().push(core_id, std::move(text));
}

void stop_all() {
    for (const std::shared_ptr<SessionLink>& link : sessions().take_all())
        link->stop();
}

bool wait_for_sessions(std::chrono::steady_clock::time_point deadline) {
    return session_threads().threads.wait_until(deadline);
}

}  // namespace dhd
