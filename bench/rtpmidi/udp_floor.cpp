/*
 * Measures what plain UDP costs, with an echo process on one side and a client with its own thread
 * on the other. run_echo() serves its socket and takes commands on standard input until that input
 * closes. FloorClient::send() only queues bytes; the thread in run() sends them, counts what comes
 * back and wakes received_after(). The queue, the counters and the two flags are shared under
 * lock_, and an eventfd ends the thread's sleep when there is work or it has to stop.
 */
#include "udp_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

// Port 0 lets the system choose a free port, which is how the client binds its own end.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Returns 1 when the port cannot be bound and 0 when standard input ends.
int run_echo(int port, bool echo) {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in own = loopback(port);
    if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0)
        return 1;
    std::printf("ready\n");
    // Output to a pipe is held back in a buffer, so without the flush the parent would keep
    // waiting for this line.
    std::fflush(stdout);
    std::uint64_t received = 0;
    std::array<pollfd, 2> watched{{{socket, POLLIN, 0}, {0, POLLIN, 0}}};
    std::string pending;
    std::array<std::uint8_t, 2048> datagram{};
    for (;;) {
        // With no timeout set, a negative result is typically an interrupting signal, and the wait
        // starts again.
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents != 0) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t size = ::recvfrom(socket, datagram.data(), datagram.size(), 0,
                                            reinterpret_cast<sockaddr*>(&from), &length);
            // An empty datagram has size 0 and still counts; only a failed receive is left out.
            if (size >= 0) {
                ++received;
                if (echo)
                    (void)::sendto(socket, datagram.data(), static_cast<std::size_t>(size), 0,
                                   reinterpret_cast<const sockaddr*>(&from), length);
            }
        }
        if (watched[1].revents != 0) {
            char chunk[256];
            const ssize_t size = ::read(0, chunk, sizeof chunk);
            if (size <= 0)
                return 0;
            pending.append(chunk, static_cast<std::size_t>(size));
            // A read may bring several commands or part of one: "count\nco" answers once and keeps
            // "co" for the next read.
            for (auto newline = pending.find('\n'); newline != std::string::npos;
                 newline = pending.find('\n')) {
                if (pending.compare(0, newline, "count") == 0) {
                    std::printf("count %llu\n", static_cast<unsigned long long>(received));
                    std::fflush(stdout);
                }
                pending.erase(0, newline + 1);
            }
        }
    }
}

// Connecting the UDP socket fixes the peer, so run() can send and receive without addresses, and
// datagrams from other senders are not delivered. The thread starts last, once both descriptors
// are ready for it.
FloorClient::FloorClient(int port)
    : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    const sockaddr_in own = loopback(0);
    const sockaddr_in peer = loopback(port);
    if (socket_ < 0 || wake_ < 0 ||
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0 ||
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        throw std::runtime_error("floor client: no socket");
    thread_ = std::thread([this] { run(); });
}

FloorClient::~FloorClient() {
    {
        const std::lock_guard guard(lock_);
        stop_ = true;
    }
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    // The thread uses both descriptors until it returns, so they are closed only after the join.
    thread_.join();
    ::close(socket_);
    ::close(wake_);
}

void FloorClient::send(std::vector<std::uint8_t> bytes) {
    bool raise = false;
    {
        const std::lock_guard guard(lock_);
        queued_.push_back(std::move(bytes));
        // Only a sleeping thread needs the system call, and clearing the flag makes the first
        // sender the only one to pay for it: three sends during one sleep write to the eventfd
        // once.
        raise = waiting_;
        waiting_ = false;
    }
    if (raise) {
        const std::uint64_t one = 1;
        (void)::write(wake_, &one, sizeof one);
    }
}

void FloorClient::name_thread(const char* name) {
    pthread_setname_np(thread_.native_handle(), name);
}

std::uint64_t FloorClient::received() {
    const std::lock_guard guard(lock_);
    return received_;
}

// Gives the time of the latest batch, which may hold more than one datagram.
std::optional<FloorClient::Clock::time_point> FloorClient::received_after(std::uint64_t seen,
                                                                          std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    if (!arrived_.wait_for(guard, timeout, [&] { return received_ > seen; }))
        return std::nullopt;
    return last_;
}

// The MIDI worker's loop without RTP-MIDI: take everything queued and send it, read everything
// that arrived and hand it on, then wait on the wake-up descriptor and the socket.
void FloorClient::run() {
    std::vector<std::vector<std::uint8_t>> taken;
    std::array<std::uint8_t, 2048> datagram{};
    for (;;) {
        {
            const std::lock_guard guard(lock_);
            // Tested before the queue is taken, so messages still queued when the client is
            // destroyed are not sent.
            if (stop_)
                return;
            // The swap keeps the lock short: sending happens outside it, and queued_ gets back the
            // emptied vector with its storage.
            taken.swap(queued_);
        }
        for (const auto& bytes : taken)
            (void)::send(socket_, bytes.data(), bytes.size(), 0);
        taken.clear();
        std::uint64_t arrived = 0;
        // The socket is non-blocking, so recv fails as soon as nothing is left, and that ends the
        // loop.
        while (::recv(socket_, datagram.data(), datagram.size(), 0) >= 0)
            ++arrived;
        if (arrived > 0) {
            // One time stands for the whole batch, taken before the lock so that waiting for it is
            // not counted.
            const auto now = Clock::now();
            const std::lock_guard guard(lock_);
            received_ += arrived;
            last_ = now;
            arrived_.notify_all();
        }
        {
            const std::lock_guard guard(lock_);
            // A send() since the swap found waiting_ false and wrote no wake-up. Checking the
            // queue and setting waiting_ under one lock keeps the thread from sleeping on that
            // message.
            if (!queued_.empty() || stop_)
                continue;
            waiting_ = true;
        }
        std::array<pollfd, 2> watched{{{wake_, POLLIN, 0}, {socket_, POLLIN, 0}}};
        (void)::poll(watched.data(), watched.size(), -1);
        {
            const std::lock_guard guard(lock_);
            // The socket may have ended the wait, leaving the flag set; clearing it spares the
            // next send() a needless write.
            waiting_ = false;
        }
        if (watched[0].revents != 0) {
            // Reading sets the eventfd back to zero; otherwise every later poll would return at
            // once.
            std::uint64_t count = 0;
            (void)::read(wake_, &count, sizeof count);
        }
    }
}

}  // namespace bench
