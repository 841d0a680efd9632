#pragma once
// Datagrams held for one socket and sent together, in the order they were added, by one
// sendmmsg system call per 64 of them instead of one sendto each. What leaves is exactly what
// separate sends would have sent: a datagram the kernel refuses is dropped and the ones after it
// still go. The storage is kept from batch to batch, so a batch allocates nothing once it has
// grown. Single-threaded.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rtpmidi/participant.h"

namespace rtpmidi {

class SendQueue {
  public:
    // Copies the datagram; throws std::bad_alloc when it cannot.
    void add(const Endpoint& to, std::span<const std::uint8_t> bytes);
    [[nodiscard]] bool empty() const { return held_.empty(); }
    [[nodiscard]] std::size_t size() const { return held_.size(); }
    // Sends everything held from the socket descriptor and empties the queue. Errors are not
    // reported, as a single send's are not.
    void send_all(int descriptor);

  private:
    struct Held {
        Endpoint to;
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    std::vector<std::uint8_t> bytes_;
    std::vector<Held> held_;
};

}  // namespace rtpmidi
