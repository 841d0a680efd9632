// The poll loop on real sockets (ports 5100 and up), in a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "mcu/events.h"
#include "mcu/worker.h"
#include "recording_app.h"
#include "rtpmidi/bytes.h"
#include "rtpmidi/control_message.h"
#include "rtpmidi/data_packet.h"
#include "udp_probe.h"

namespace mcu {
namespace {

using namespace std::chrono_literals;

bool udp_port_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST(McuWorkerLoop, ReportsRefusedConnectsAndStopsAtShutdown) {
    set_app(test::recorder());
    test::recorder()->clear();
    CommandQueue queue;
    Shutdown shutdown;
    auto confirmed = shutdown.reply.get_future();
    // One batch: everything is waiting before the worker takes it.
    ASSERT_TRUE(queue.push(Connect{"desktop-1", "127.0.0.1", std::string("Sur\0face", 8), 5004}).queued);
    ASSERT_TRUE(queue.push(Connect{"desktop-1", "studio-pc", "Surface", 5004}).queued);
    ASSERT_TRUE(queue.push(Connect{"dhd-2", "127.0.0.1", "Surface", 6000}).queued);
    ASSERT_TRUE(queue.push(Send{"dhd-2", {0x90, 0x68, 0x7F}}).queued);
    ASSERT_TRUE(queue.push(std::move(shutdown)).queued);
    ASSERT_TRUE(queue.push(Connect{"late", "127.0.0.1", std::string("\0", 1), 5004}).queued);

    std::thread worker([&queue] { run_worker(queue); });
    ASSERT_EQ(confirmed.wait_for(2s), std::future_status::ready);
    worker.join();

    EXPECT_EQ(test::recorder()->payloads(),
              (std::vector<std::string>{R"({"code":"bad-params","coreId":"desktop-1","type":"error"})",
                                        R"({"code":"bad-params","coreId":"desktop-1","type":"error"})"}));
    // The session of dhd-2 was made in slot 0 and ended by the shutdown.
    EXPECT_TRUE(udp_port_free(5100));
    EXPECT_TRUE(udp_port_free(5101));
}

TEST(McuWorkerLoop, CommandsQueuedWhileItRunsAreTakenUp) {
    set_app(test::recorder());
    test::recorder()->clear();
    CommandQueue queue;
    std::thread worker([&queue] { run_worker(queue); });
    ASSERT_TRUE(queue.push(Connect{"desktop-1", "127.0.0.1", "Surface", 6000}).queued);
    ASSERT_TRUE(queue.push(Connect{"desktop-1", "10.0.0.0.1", "Surface", 6000}).queued);
    EXPECT_EQ(test::recorder()->take("bad-params", 2000ms).value_or(""),
              R"({"code":"bad-params","coreId":"desktop-1","type":"error"})");
    EXPECT_FALSE(udp_port_free(5100));
    ASSERT_TRUE(queue.push(Disconnect{"desktop-1"}).queued);
    for (int waited = 0; waited < 2000 && !udp_port_free(5100); waited += 5)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(udp_port_free(5100));

    Shutdown shutdown;
    auto confirmed = shutdown.reply.get_future();
    ASSERT_TRUE(queue.push(std::move(shutdown)).queued);
    ASSERT_EQ(confirmed.wait_for(2s), std::future_status::ready);
    worker.join();
}

using rtpmidi::test::Received;
using rtpmidi::test::UdpProbe;

std::uint16_t command_of(const Received& r) {
    return rtpmidi::detail::load_u16be(r.bytes, 2);
}

// The first datagram that passes `wanted`, skipping others, for at most `timeout` in all.
std::optional<Received> receive_first(UdpProbe& probe, std::chrono::milliseconds timeout,
                                      const std::function<bool(const Received&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return std::nullopt;
        auto got = probe.receive(left, nullptr);
        if (got && wanted(*got))
            return got;
    }
}

std::function<bool(const Received&)> control_command(std::uint16_t command) {
    return [command](const Received& r) {
        return rtpmidi::has_control_signature(r.bytes) && command_of(r) == command;
    };
}

// The MIDI list of an RTP-MIDI packet, without its journal.
std::vector<std::uint8_t> midi_list(const Received& r) {
    if (rtpmidi::has_control_signature(r.bytes) || r.bytes.size() < 12)
        return {};
    const auto payload = std::span(r.bytes).subspan(12);
    const auto section = rtpmidi::locate_command_section(payload);
    if (!section || !section->complete)
        return {};
    const auto list = payload.subspan(section->header_length, section->length);
    return {list.begin(), list.end()};
}

// Connects the surface "desktop-1" and answers both its invitations as the workstation would;
// the port the surface's data socket sends from comes back in `surface_data_port`.
void connect_surface(CommandQueue& queue, UdpProbe& control, UdpProbe& data, std::uint32_t workstation_ssrc,
                     std::uint16_t& surface_data_port) {
    constexpr auto within = 3s;
    constexpr std::uint16_t IN = 0x494E;
    using rtpmidi::ControlCommand;
    ASSERT_TRUE(queue.push(Connect{"desktop-1", "127.0.0.1", "Surface", 5004}).queued);
    const auto in_control = receive_first(control, within, control_command(IN));
    ASSERT_TRUE(in_control) << "connect did not wake the worker";
    const auto token = rtpmidi::detail::load_u32be(in_control->bytes, 8);
    control.send(in_control->from_port, rtpmidi::encode_session_message(ControlCommand::InvitationAccepted,
                                                                        token, workstation_ssrc, "W"));
    const auto in_data = receive_first(data, within, control_command(IN));
    ASSERT_TRUE(in_data);
    surface_data_port = in_data->from_port;
    data.send(surface_data_port, rtpmidi::encode_session_message(ControlCommand::InvitationAccepted, token,
                                                                 workstation_ssrc, "W"));
    ASSERT_TRUE(test::recorder()->take("\"connected\"", within));
}

// Nothing but the command or the datagram can wake the worker here: with no session there is no
// timer at all, and once connected the next one (a clock round) is 10 s away, beyond every wait.
TEST(McuWorkerLoop, EachCommandAndEachDatagramWakesItAtOnce) {
    constexpr auto within = 3s;
    constexpr std::uint32_t workstation_ssrc = 0x5EED0001;
    constexpr std::uint16_t BY = 0x4259;
    set_app(test::recorder());
    test::recorder()->clear();
    UdpProbe control(5004);
    UdpProbe data(5005);
    ASSERT_TRUE(control.bound() && data.bound());
    CommandQueue queue;
    std::thread worker([&queue] { run_worker(queue); });

    std::uint16_t surface_data_port = 0;
    ASSERT_NO_FATAL_FAILURE(connect_surface(queue, control, data, workstation_ssrc, surface_data_port));

    const std::vector<std::uint8_t> touch{0x90, 0x68, 0x7F};
    ASSERT_TRUE(queue.push(Send{"desktop-1", touch}).queued);
    EXPECT_TRUE(receive_first(data, within, [&](const Received& r) { return midi_list(r) == touch; }))
        << "send did not wake the worker";

    const std::vector<std::uint8_t> fader{0xE0, 0x10, 0x40};
    data.send(surface_data_port, rtpmidi::build_rtp_midi_packet({1, 0, workstation_ssrc}, fader, {}));
    EXPECT_EQ(test::recorder()->take("\"midi\"", within).value_or(""),
              R"({"bytes":[224,16,64],"coreId":"desktop-1","type":"midi"})")
        << "a datagram did not wake the worker";

    ASSERT_TRUE(queue.push(Disconnect{"desktop-1"}).queued);
    EXPECT_TRUE(receive_first(control, within, control_command(BY))) << "disconnect did not wake the worker";

    Shutdown shutdown;
    auto confirmed = shutdown.reply.get_future();
    ASSERT_TRUE(queue.push(std::move(shutdown)).queued);
    EXPECT_EQ(confirmed.wait_for(within), std::future_status::ready) << "shutdown did not wake the worker";
    worker.join();
}

// Commands that keep coming, in bursts as a busy page sends them, are gathered rather than each
// waking the worker: none of them is lost or overtaken, and a datagram in between is still taken.
TEST(McuWorkerLoop, AStreamOfCommandsArrivesWholeAndInOrder) {
    constexpr auto within = 3s;
    constexpr int MESSAGES = 3000;
    constexpr std::uint32_t workstation_ssrc = 0x5EED0002;
    set_app(test::recorder());
    test::recorder()->clear();
    UdpProbe control(5004);
    UdpProbe data(5005);
    ASSERT_TRUE(control.bound() && data.bound());
    CommandQueue queue;
    std::thread worker([&queue] { run_worker(queue); });
    std::uint16_t surface_data_port = 0;
    ASSERT_NO_FATAL_FAILURE(connect_surface(queue, control, data, workstation_ssrc, surface_data_port));

    std::thread sender([&queue] {
        for (int n = 0; n < MESSAGES; ++n) {
            const std::vector<std::uint8_t> bend{0xE0, static_cast<std::uint8_t>(n & 0x7F),
                                                 static_cast<std::uint8_t>(n >> 7)};
            EXPECT_TRUE(queue.push(Send{"desktop-1", bend}).queued);
            if (n % 10 == 9)
                std::this_thread::sleep_for(300us);
        }
    });
    std::vector<int> arrived;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (arrived.size() < MESSAGES && std::chrono::steady_clock::now() < deadline) {
        const auto got = data.receive(500ms, nullptr);
        if (!got)
            continue;
        const auto list = midi_list(*got);
        if (list.size() == 3 && list[0] == 0xE0)
            arrived.push_back(list[1] | (list[2] << 7));
        if (arrived.size() == MESSAGES / 2 && !answered) {
            answered = true;
            data.send(surface_data_port,
                      rtpmidi::build_rtp_midi_packet({1, 0, workstation_ssrc},
                                                     std::vector<std::uint8_t>{0xE1, 1, 2}, {}));
        }
    }
    sender.join();
    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(MESSAGES));
    for (int n = 0; n < MESSAGES; ++n)
        ASSERT_EQ(arrived[static_cast<std::size_t>(n)], n);
    EXPECT_EQ(test::recorder()->take("\"midi\"", within).value_or(""),
              R"({"bytes":[225,1,2],"coreId":"desktop-1","type":"midi"})")
        << "a datagram amid the stream was not taken";

    Shutdown shutdown;
    auto confirmed = shutdown.reply.get_future();
    ASSERT_TRUE(queue.push(std::move(shutdown)).queued);
    EXPECT_EQ(confirmed.wait_for(within), std::future_status::ready);
    worker.join();
}

}  // namespace
}  // namespace mcu
