// The socket's receive waits on loopback: a time-out of 0 takes only what has arrived, and a
// signalled wake-up ends a long wait as a time-out would, while data still comes first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "emberplus/stream_socket.h"
#include "emberplus/wakeup.h"

namespace emberplus::net {
namespace {

using namespace std::chrono_literals;

// A connected pair: the client side as the session uses it, the other end a plain descriptor.
class LoopbackPair : public ::testing::Test {
  protected:
    void SetUp() override {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener_, 1), 0);
        socklen_t length = sizeof(address);
        ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        client.set_receive_timeout(0);
        client._connect({"127.0.0.1", ntohs(address.sin_port)});
        client.configure_for_session();
        peer_ = ::accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override {
        for (int fd : {peer_, listener_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    void peer_sends(const char* text) { ASSERT_GT(::send(peer_, text, std::strlen(text), 0), 0); }
    // How long one receive took and what it gave: the bytes, or "time-out".
    std::pair<std::chrono::milliseconds, std::string> receive() {
        std::array<std::uint8_t, 64> buffer{};
        const auto t0 = std::chrono::steady_clock::now();
        std::string got;
        try {
            const std::size_t n = client.receive_bytes(buffer.data(), buffer.size());
            got.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        } catch (const TimeoutException&) {
            got = "time-out";
        }
        return {std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0),
                got};
    }

    StreamSocket client;
    Wakeup wakeup;
    int listener_ = -1;
    int peer_ = -1;
};

TEST_F(LoopbackPair, ZeroTimeOutTakesOnlyWhatHasArrived) {
    client.set_receive_timeout(0);
    const auto [waited, got] = receive();
    EXPECT_EQ(got, "time-out");
    EXPECT_LT(waited, 50ms);
    peer_sends("abc");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(receive().second, "abc");
}

TEST_F(LoopbackPair, WakeupEndsALongWaitButDataComesFirst) {
    client.set_receive_timeout(10000);
    client.set_wakeup(&wakeup);
    std::thread signaller([&] {
        std::this_thread::sleep_for(30ms);
        wakeup.signal();
    });
    const auto [waited, got] = receive();
    signaller.join();
    EXPECT_EQ(got, "time-out");
    EXPECT_LT(waited, 2000ms) << "the wake-up did not end the wait";

    // Still signalled: every wait ends at once until the worker clears it, but data is read.
    peer_sends("xyz");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(receive().second, "xyz");
    EXPECT_EQ(receive().second, "time-out");
    wakeup.clear();
    EXPECT_FALSE(wakeup.signalled());

    std::thread sender([&] {
        std::this_thread::sleep_for(30ms);
        peer_sends("late");
    });
    const auto [waited_for_data, data] = receive();
    sender.join();
    EXPECT_EQ(data, "late");
    EXPECT_LT(waited_for_data, 2000ms);

    // Without the wake-up watched, a signal does not end the wait.
    client.set_wakeup(nullptr);
    client.set_receive_timeout(100);
    wakeup.signal();
    const auto [unwatched, none] = receive();
    EXPECT_EQ(none, "time-out");
    EXPECT_GE(unwatched, 90ms);
}

TEST_F(LoopbackPair, CloseEndsTheWait) {
    client.set_receive_timeout(10000);
    std::thread closer([&] {
        std::this_thread::sleep_for(30ms);
        ::close(peer_);
        peer_ = -1;
    });
    const auto [waited, got] = receive();
    closer.join();
    EXPECT_EQ(got, "");
    EXPECT_LT(waited, 2000ms);
}

}  // namespace
}  // namespace emberplus::net
