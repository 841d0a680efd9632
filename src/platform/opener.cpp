#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "platform/thread_set.h"

extern char** environ;

namespace platform {
namespace {

// Each started program is waited for by a thread of its own, so that none stays a zombie.
ThreadSet& reapers() {
    static ThreadSet REAPERS;
    return REAPERS;
}

}  // namespace

std::optional<std::string> Opener::open(const std::string& target) const {
    std::string program = program_;
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int failed = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (failed != 0)
        return std::error_code(failed, std::generic_category()).message();
    try {
        reapers().start("opener-reap", [child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until the program ends; opening still worked.
    }
    return std::nullopt;
}

}  // namespace platform
