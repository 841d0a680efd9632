#include "rtpmidi/send_queue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

namespace rtpmidi {

namespace {

// Datagrams prepared per call on the stack: a call of the kernel's limit (UIO_MAXIOV, 1024)
// would need 100 kB of it.
constexpr std::size_t kRound = 64;

}  // namespace

void SendQueue::add(const Endpoint& to, std::span<const std::uint8_t> bytes) {
    held_.push_back({to, bytes_.size(), bytes.size()});
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void SendQueue::send_all(int descriptor) {
    std::array<sockaddr_in, kRound> addresses{};
    std::array<iovec, kRound> vectors{};
    std::array<mmsghdr, kRound> headers{};
    std::size_t next = 0;
    while (descriptor >= 0 && next < held_.size()) {
        const std::size_t count = std::min(kRound, held_.size() - next);
        for (std::size_t k = 0; k < count; ++k) {
            const Held& held = held_[next + k];
            addresses[k] = {};
            addresses[k].sin_family = AF_INET;
            addresses[k].sin_port = htons(held.to.port);
            addresses[k].sin_addr.s_addr = htonl(held.to.address);
            vectors[k] = {bytes_.data() + held.offset, held.size};
            headers[k] = {};
            headers[k].msg_hdr.msg_name = &addresses[k];
            headers[k].msg_hdr.msg_namelen = sizeof addresses[k];
            headers[k].msg_hdr.msg_iov = &vectors[k];
            headers[k].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(descriptor, headers.data(), static_cast<unsigned>(count), 0);
        // The call stops at the first datagram the kernel refuses: that one is dropped, as a
        // refused sendto drops it, and the next call goes on after it.
        const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
        next += done < count ? done + 1 : done;
    }
    held_.clear();
    bytes_.clear();
}

}  // namespace rtpmidi
