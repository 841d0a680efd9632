#include "setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "app/context.h"
#include "config/settings_leftovers.h"
#include "desktop/desktop.h"
#include "dhd/dhd.h"
#include "ember/ember.h"
#include "logging/log.h"
#include "mcu/mcu.h"
#include "platform/thread_set.h"

namespace setup {
namespace {

// The DHD sessions close while the MCU and Ember+ links end, so that waiting for them adds little:
// the exit waits for them at most this long after stopping them.
constexpr auto DHD_EXIT_WAIT = std::chrono::milliseconds(500);

platform::ThreadSet& announcement() {
    static platform::ThreadSet ANNOUNCEMENT;
    return ANNOUNCEMENT;
}

}  // namespace

void local_network_probe() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        ::inet_pton(AF_INET, "224.0.0.1", &group.sin_addr);
        const unsigned char payload = 0;
        (void)::sendto(fd, &payload, 1, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }
    ::close(fd);
}

void run_setup_hook(const bridge::AppHandlePtr& app) {
    logging::info("lib", "Tavilorne Surface " + std::string(app::APP_VERSION) + " starting");
    // Before the page can save anything: the saves of this run use this process's own name.
    (void)config::remove_abandoned_settings_temporaries();
    mcu::start_session(app);
    ember::init(app);
    desktop::APP.set_once(app);
    try {
        announcement().start("lan-announce", local_network_probe);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "cannot start the local-network announcement thread: %s\n", error.what());
        std::fflush(stderr);
        _exit(101);
    }
}

void run_exit_hook() {
    const auto dhd_deadline = std::chrono::steady_clock::now() + DHD_EXIT_WAIT;
    dhd::stop_all();
    mcu::shutdown();
    ember::shutdown();
    if (!dhd::wait_for_sessions(dhd_deadline))
        logging::warn("dhd", "the DHD sessions did not close within 500ms of the exit");
    (void)announcement().wait_until(dhd_deadline);
}

}  // namespace setup
