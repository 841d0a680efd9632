// The journals this engine sends, decoded by an independent RTP-MIDI dissector
// (tshark): every chapter it writes must decode without a malformed-packet or
// error report.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "rtpmidi/bytes.h"
#include "rtpmidi/control_message.h"
#include "rtpmidi/session.h"
#include "test_support.h"

namespace rtpmidi {
namespace {

using detail::push_u16be;
using detail::push_u32be;

// A capture file of raw IPv4/UDP packets.
class PcapWriter {
  public:
    explicit PcapWriter(const std::string& path) : file_(path, std::ios::binary) {
        // The magic number tells a reader the byte order. The version is two 16-bit fields packed
        // into one word, which come out as 2 then 4 on a little-endian host. Link type 101 means
        // each record starts directly at the IP header.
        const std::uint32_t header[] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 101};
        file_.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    void udp(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> payload) {
        std::vector<std::uint8_t> ip;
        // 20 bytes of IP header and 8 of UDP header. The field is 16 bits wide, so a payload above
        // 65507 bytes would wrap.
        const auto total = static_cast<std::uint16_t>(20 + 8 + payload.size());
        ip.push_back(0x45);
        ip.push_back(0);
        push_u16be(ip, total);
        push_u16be(ip, ++id_);
        push_u16be(ip, 0);
        ip.push_back(64);
        ip.push_back(17);
        // The header checksum stays zero while the sum below is taken, and is patched in at
        // offsets 10 and 11 afterwards.
        push_u16be(ip, 0);
        push_u32be(ip, from.address);
        push_u32be(ip, to.address);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            sum += detail::load_u16be(ip, i);
        // Adds the carries back into the low 16 bits. One pass may not do: 0x2FFFE folds to
        // 0x10000, which needs a second pass to reach 1.
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        const auto checksum = static_cast<std::uint16_t>(~sum);
        ip[10] = static_cast<std::uint8_t>(checksum >> 8);
        ip[11] = static_cast<std::uint8_t>(checksum);
        push_u16be(ip, from.port);
        push_u16be(ip, to.port);
        push_u16be(ip, static_cast<std::uint16_t>(8 + payload.size()));
        // In UDP over IPv4 a zero checksum means none was computed.
        push_u16be(ip, 0);
        ip.insert(ip.end(), payload.begin(), payload.end());
        // Record times advance one second per packet and are independent of the session's fake
        // clock.
        ++seconds_;
        const std::uint32_t record[] = {seconds_, 0, static_cast<std::uint32_t>(ip.size()),
                                        static_cast<std::uint32_t>(ip.size())};
        file_.write(reinterpret_cast<const char*>(record), sizeof record);
        file_.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
    }

  private:
    std::ofstream file_;
    std::uint16_t id_ = 0;
    std::uint32_t seconds_ = 1000;
};

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is dropped, so callers must judge by the text.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

TEST(Tshark, DecodesTheSentJournalsWithoutError) {
    ASSERT_EQ(std::system("command -v tshark >/dev/null 2>&1"), 0)
        << "tshark is not installed (apt-get install tshark)";

    const Endpoint local_control{0x7F000001, 5100};
    const Endpoint local_data{0x7F000001, 5101};
    const Endpoint peer_control{0x7F000002, 5004};
    const Endpoint peer_data{0x7F000002, 5005};
    // The process id keeps test processes running at the same time from sharing a capture file.
    const std::string path = ::testing::TempDir() + "rtpmidi-journal-" + std::to_string(::getpid()) + ".pcap";
    {
        // The writer lives in this inner block so that its destructor flushes and closes the file
        // before tshark reads it.
        PcapWriter pcap(path);
        test::FakeClock clock;
        AppleMIDISession session(
            "Surface", clock, [&](PortKind from, const Endpoint& to, std::span<const std::uint8_t> bytes) {
                pcap.udp(from == PortKind::Control ? local_control : local_data, to, bytes);
            });
        session.start_clock();
        session.send_invite(peer_control, true);
        const auto token = session.participant(0).initiator_token;
        const auto ok = encode_session_message(ControlCommand::InvitationAccepted, token, 0x42, "Peer");
        // Replies are written to the capture before the session receives them, so whatever it
        // sends in response is recorded after them and the handshake reads in order.
        pcap.udp(peer_control, local_control, ok);
        session.receive(PortKind::Control, ok, peer_control);
        pcap.udp(peer_data, local_data, ok);
        session.receive(PortKind::Data, ok, peer_data);
        ASSERT_EQ(session.connected_count(), 1u);

        // Moves the clock 10 ms after each send, so that the packets do not share one time.
        const auto step = [&] { clock.now += 10; };
        session.send_note_on(60, 100, 1, 0), step();
        session.send_note_on(62, 90, 1, 0), step();
        session.send_note_off(60, 0, 1, 0), step();
        // Controllers 0 and 32 select the bank, and the program change that follows on the same
        // channel gives Chapter P a bank to carry along.
        session.send_control_change(0, 2, 2, 0), step();
        session.send_control_change(32, 5, 2, 0), step();
        session.send_program_change(10, 2, 0), step();
        session.send_control_change(7, 100, 3, 0), step();
        session.send_control_change(123, 0, 3, 0), step();
        session.send_pitch_bend(-4096, 4, 0), step();
        session.send_after_touch(64, 5, 0), step();
        const std::uint8_t raw[] = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7};
        session.send_raw(raw, 0), step();
        // A journal describes what was sent before its own packet, so this last note gives the
        // earlier commands a later packet to be journaled in.
        session.send_note_on(64, 1, 16, 0), step();
    }

    // Standard error is merged in, so that tshark's own complaints show up in the failure text.
    const std::string out = run("tshark -r '" + path + "' -V 2>&1");
    std::remove(path.c_str());
    // Checked first because the search for faults below would also pass on empty output.
    EXPECT_NE(out.find("Journal Section"), std::string::npos) << out;
    for (const char chapter : {'P', 'C', 'W', 'N', 'T'}) {
        const std::string present = std::string("Chapter ") + chapter + " journal present";
        EXPECT_NE(out.find(present), std::string::npos) << present;
    }
    // The open bracket in the Expert Info text limits the match to error severity; warnings and
    // notes do not fail the test.
    for (const char* fault : {"Malformed", "Expert Info (Error", "Dissector bug", "[Exception"}) {
        EXPECT_EQ(out.find(fault), std::string::npos) << fault << "\n" << out;
    }
}

}  // namespace
}  // namespace rtpmidi
