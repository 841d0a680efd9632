// libFuzzer target: arbitrary bytes from a provider through the S101 decoder and the packet
// handling of the pump (keep-alive answers go to a sink), into the Glow reader and walkers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "emberplus/glow_tree.h"
#include "emberplus/s101_pump.h"

namespace {

class SinkStream final : public emberplus::net::ByteStream {
  public:
    std::size_t send_bytes(const std::uint8_t*, std::size_t length) override { return length; }
    std::size_t receive_bytes(std::uint8_t*, std::size_t) override { return 0; }
    void set_receive_timeout(int) override {}
};

class FixedClock final : public emberplus::Clock {
  public:
    std::int64_t now_ms() override { return 0; }
    void sleep_ms(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    emberplus::glow::CapturingDomReader reader;
    SinkStream stream;
    FixedClock clock;
    emberplus::net::S101Pump pump(reader, stream, clock);
    // Feed in two pieces so frames split across receives are exercised too.
    const std::size_t cut = size / 2;
    pump.feed(std::span<const std::uint8_t>(data, cut));
    pump.feed(std::span<const std::uint8_t>(data + cut, size - cut));
    while (!reader.empty()) {
        std::vector<emberplus::glow::DiscoveredParam> params;
        emberplus::glow::collect_params(reader.front(), params, 0, {});
        reader.pop_front();
    }
    return 0;
}
