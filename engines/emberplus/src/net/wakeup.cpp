#include "emberplus/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace emberplus::net {

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Wakeup::signal() noexcept {
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        // Only a counter at its limit refuses the write, and that counter is signalled anyway.
        (void)!::write(fd_, &one, sizeof(one));
    }
}

void Wakeup::clear() noexcept {
    if (fd_ >= 0) {
        std::uint64_t count = 0;
        (void)!::read(fd_, &count, sizeof(count));
    }
}

bool Wakeup::signalled() const noexcept {
    if (fd_ < 0) {
        return false;
    }
    pollfd watched{fd_, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0;
}

}  // namespace emberplus::net
