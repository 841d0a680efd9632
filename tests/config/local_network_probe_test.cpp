// Runs inside a private network namespace whose loopback carries 224.0.0.0/4 (scripts/netns-run.sh
// --multicast), so the announcement never leaves the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "setup.h"

namespace {

// One received packet, cut to the length that arrived, with the sender's address kept so that the
// source port can be checked.
struct Datagram {
    std::vector<unsigned char> bytes;
    sockaddr_in from{};
};

// A socket on 224.0.0.1:5353 that has joined the all-hosts group on loopback.
class GroupListener {
  public:
    // A failing step does not throw; the outcome is kept in the members, and ready() must be
    // checked before the listener is used.
    GroupListener() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(5353);
        ::inet_pton(AF_INET, "224.0.0.1", &local.sin_addr);
        // Binding to the group address instead of any address keeps out datagrams sent to port
        // 5353 at an ordinary address of the host.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        ip_mreq group{};
        ::inet_pton(AF_INET, "224.0.0.1", &group.imr_multiaddr);
        ::inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
        joined_ = ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    }
    ~GroupListener() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    GroupListener(const GroupListener&) = delete;
    GroupListener& operator=(const GroupListener&) = delete;

    [[nodiscard]] bool ready() const { return fd_ >= 0 && bound_ && joined_; }

    // Every datagram that arrives until `quiet_ms` pass without one (bounded by `limit`).
    std::vector<Datagram> collect(int first_wait_ms, int quiet_ms, std::size_t limit = 8) {
        // The first wait may be long, since sending may take time to happen; later waits are
        // short. With 2000 and 300, silence ends after two seconds, and a second packet is noticed
        // if it comes within 300 ms of the first.
        std::vector<Datagram> seen;
        int wait = first_wait_ms;
        while (seen.size() < limit) {
            pollfd ready{fd_, POLLIN, 0};
            // Zero means the wait ran out and a negative result is an error; both end the
            // collection with what has arrived so far.
            if (::poll(&ready, 1, wait) <= 0)
                break;
            Datagram datagram;
            // 64 bytes leave room to see a payload longer than the expected single byte; the
            // vector is then shrunk to the received length.
            datagram.bytes.resize(64);
            socklen_t length = sizeof datagram.from;
            const ssize_t got = ::recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), 0,
                                           reinterpret_cast<sockaddr*>(&datagram.from), &length);
            if (got < 0)
                break;
            datagram.bytes.resize(static_cast<std::size_t>(got));
            seen.push_back(std::move(datagram));
            wait = quiet_ms;
        }
        return seen;
    }

  private:
    int fd_;
    bool bound_ = false;
    bool joined_ = false;
};

// Meets the interface the setup hook asks for while doing nothing, so the hook can run without a
// window.
class QuietApp : public bridge::AppHandle {
  public:
    void emit(std::string_view, std::string) override {}
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int) override {}
};

void expect_one_announcement(const std::vector<Datagram>& seen) {
    // The fatal form returns from this helper when the count is wrong, which keeps seen[0] from
    // being read in an empty vector.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, std::vector<unsigned char>{0});
    const unsigned port = ntohs(seen[0].from.sin_port);
    EXPECT_NE(port, 0u);
    EXPECT_NE(port, 5353u) << "sent from a port the system chose";
}

TEST(LocalNetworkProbe, SendsOneByteOfZeroToTheAllHostsGroup) {
    // The listener has to be bound before the probe sends, because a datagram without a waiting
    // socket is lost.
    GroupListener listener;
    ASSERT_TRUE(listener.ready())
        << "needs loopback with a multicast route (run through scripts/netns-run.sh --multicast)";
    setup::local_network_probe();
    expect_one_announcement(listener.collect(2000, 300));
}

TEST(LocalNetworkProbe, OneStartAnnouncesOnce) {
    GroupListener listener;
    ASSERT_TRUE(listener.ready());
    // Runs the hook as a whole, so a second announcement from another step in it would show up as
    // a second datagram.
    setup::run_setup_hook(std::make_shared<QuietApp>());
    expect_one_announcement(listener.collect(2000, 500));
}

TEST(LocalNetworkProbe, NoRouteIsNoFailure) {
    // With the route gone the send fails; the probe ignores that and returns.
    ASSERT_EQ(std::system("ip route del 224.0.0.0/4 dev lo"), 0);
    // Returning normally is the whole expectation. The route is put back afterwards because the
    // namespace is shared with the other tests.
    setup::local_network_probe();
    ASSERT_EQ(std::system("ip route add 224.0.0.0/4 dev lo"), 0);
}

}  // namespace
