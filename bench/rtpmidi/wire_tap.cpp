#include "wire_tap.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>

namespace bench {
namespace {

using Steady = std::chrono::steady_clock;

std::chrono::nanoseconds since_epoch(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

double micros(Steady::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// RTP version 2 with payload type 97; AppleMIDI control messages begin with 0xFF 0xFF.
bool is_rtp_midi(const std::uint8_t* payload, std::size_t size) {
    return size >= 2 && (payload[0] & 0xC0) == 0x80 && (payload[1] & 0x7F) == 97;
}

}  // namespace

WireTap::WireTap() {
    socket_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (socket_ < 0)
        return;
    sockaddr_ll own{};
    own.sll_family = AF_PACKET;
    own.sll_protocol = htons(ETH_P_IP);
    own.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    const int on = 1;
    const int buffer = 16 << 20;
    if (own.sll_ifindex == 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0 ||
        ::setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        ::close(socket_);
        socket_ = -1;
        return;
    }
    (void)::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    realtime_ahead_ = since_epoch(CLOCK_REALTIME) - since_epoch(CLOCK_MONOTONIC);
}

WireTap::~WireTap() {
    if (socket_ >= 0)
        ::close(socket_);
}

std::vector<WirePacket> WireTap::take() {
    std::vector<WirePacket> packets;
    std::array<std::uint8_t, 128> head{};  // the IP and UDP headers and the payload's first bytes
    alignas(cmsghdr) std::array<char, 256> control{};
    for (;;) {
        iovec vector{head.data(), head.size()};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t size = ::recvmsg(socket_, &message, MSG_TRUNC);
        if (size < 0)
            return packets;
        // Loopback shows a datagram as it comes in, the instant it was sent; a system that shows
        // its going out too gives a second copy, which the cuts below pass over.
        const auto captured = std::min(static_cast<std::size_t>(size), head.size());
        if (captured < sizeof(iphdr))
            continue;
        iphdr ip{};
        std::memcpy(&ip, head.data(), sizeof ip);
        const std::size_t ip_length = ip.ihl * 4u;
        if (ip.protocol != IPPROTO_UDP || captured < ip_length + sizeof(udphdr))
            continue;
        udphdr udp{};
        std::memcpy(&udp, head.data() + ip_length, sizeof udp);
        std::optional<std::chrono::nanoseconds> stamp;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec at{};
                std::memcpy(&at, CMSG_DATA(c), sizeof at);
                stamp = std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
            }
        }
        if (!stamp)
            continue;
        const std::size_t payload = ip_length + sizeof(udphdr);
        packets.push_back(
            {Steady::time_point(std::chrono::duration_cast<Steady::duration>(*stamp - realtime_ahead_)),
             ntohs(udp.source), ntohs(udp.dest), is_rtp_midi(head.data() + payload, captured - payload)});
    }
}

std::optional<RoundTripParts> cut_round_trip(const std::vector<WirePacket>& packets, std::uint16_t peer_port,
                                             bool rtp_midi, Steady::time_point start,
                                             Steady::time_point end) {
    const WirePacket* out = nullptr;
    for (const auto& p : packets) {
        if (rtp_midi && !p.rtp_midi)
            continue;
        if (out == nullptr && p.to_port == peer_port && p.at >= start) {
            out = &p;
        } else if (out != nullptr && p.from_port == peer_port && p.at >= out->at) {
            // A clock step between the stamps could order them wrongly: never a negative part.
            const auto back = std::min(p.at, end);
            return RoundTripParts{micros(std::max(out->at, start) - start), micros(back - out->at),
                                  micros(end - back)};
        }
    }
    return std::nullopt;
}

std::vector<double> peer_times(const std::vector<WirePacket>& packets, std::uint16_t peer_port) {
    std::vector<double> times;
    const WirePacket* out = nullptr;
    for (const auto& p : packets) {
        if (!p.rtp_midi)
            continue;
        if (p.to_port == peer_port) {
            out = &p;
        } else if (out != nullptr && p.from_port == peer_port) {
            times.push_back(micros(p.at - out->at));
            out = nullptr;
        }
    }
    return times;
}

}  // namespace bench
