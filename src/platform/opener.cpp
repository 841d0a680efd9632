#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/thread_name.h"

extern char** environ;

namespace platform {

std::optional<std::string> Opener::open(const std::string& target) const {
    std::string program = program_;
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int failed = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (failed != 0)
        return std::error_code(failed, std::generic_category()).message();
    try {
        std::thread reaper([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        });
        name_thread(reaper.native_handle(), "opener-reap");
        reaper.detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until the program ends; opening still worked.
    }
    return std::nullopt;
}

}  // namespace platform
