#include "mcu/wake_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace mcu {

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal() {
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeSignal::raise() const {
    if (fd_ < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is still readable, which is all a raise must achieve.
    (void)::write(fd_, &one, sizeof one);
}

void WakeSignal::clear() const {
    if (fd_ < 0)
        return;
    std::uint64_t count = 0;
    (void)::read(fd_, &count, sizeof count);
}

}  // namespace mcu
