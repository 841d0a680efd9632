#include <pthread.h>

#include <system_error>
#include <thread>

#include "dhd/dhd.h"
#include "dhd/registry.h"
#include "dhd/session.h"
#include "logging/log.h"
#include "platform/thread_name.h"

namespace dhd {

std::optional<std::string> connect(const std::string& core_id, const std::string& addr,
                                   bridge::AppHandlePtr app) {
    auto link = std::make_shared<SessionLink>();
    if (const std::shared_ptr<SessionLink> replaced = sessions().replace(core_id, link))
        replaced->stop();
    try {
        std::thread([core_id, addr, app = std::move(app), link] {
            platform::name_thread(pthread_self(), "dhd-ws-" + core_id);
            run(core_id, addr, app, link);
        }).detach();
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

}  // namespace dhd
