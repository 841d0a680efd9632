// Decode throughput of the BER/Glow reader and the S101 decoder over a tree of 500 channels of
// ten parameters each.
#include <cstdio>
#include <span>

#include "bench_emberplus.h"
#include "emberplus/glow.h"
#include "emberplus/glow_tree.h"
#include "emberplus/s101.h"

namespace emberplus_bench {

// Builds and encodes the message once, outside the timing, so the rates cover decoding alone.
void throughput() {
    using namespace emberplus::glow;
    std::vector<Element> channels;
    for (int c = 0; c < 500; ++c) {
        std::vector<Element> params;
        for (int p = 0; p < kParamsPerChannel; ++p) {
            Contents contents;
            contents.identifier = "param" + std::to_string(p);
            // Alternates integers and reals so that both encodings are decoded: p = 1 gives -1999,
            // p = 2 gives -10.75.
            if (p % 2) {
                contents.value = std::int64_t{-2000 + p};
            } else {
                contents.value = -12.75 + p;
            }
            contents.minimum = std::int64_t{-10000};
            contents.maximum = std::int64_t{1000};
            contents.access = 3;
            params.push_back(make_parameter(p, contents));
        }
        channels.push_back(make_node(c, "Ch " + std::to_string(c), std::move(params)));
    }
    const auto payload = encode_glow(make_root({make_node(0, "root", std::move(channels))}));
    const auto frame = emberplus::s101::wrap_in_s101(payload);

    // The clock is read only between rounds, so the last one overruns 1.5 s and the rate divides
    // by the time really taken. 30 rounds of 100,000 bytes in 1.5 s make 2.0 MB/s.
    auto run = [](const char* name, std::size_t bytes, auto&& once) {
        const auto t0 = Clock::now();
        int rounds = 0;
        while (Clock::now() - t0 < std::chrono::milliseconds(1500)) {
            once();
            ++rounds;
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("  %-34s %8.1f MB/s  (%zu-byte message, %d rounds)\n", name, rounds * bytes / s / 1e6,
                    bytes, rounds);
    };
    std::printf("Decode throughput\n");
    // Each round makes a new reader, so decoded trees don't pile up; its construction and
    // destruction are part of the figure.
    run("BER + Glow (CapturingDomReader)", payload.size(), [&] {
        CapturingDomReader reader;
        (void)reader.feed(payload);
    });
    run("BER + Glow + collectParams", payload.size(), [&] {
        CapturingDomReader reader;
        (void)reader.feed(payload);
        std::vector<DiscoveredParam> params;
        collect_params(reader.front(), params, 0, {});
    });
    std::size_t packets = 0;
    // This rate counts framed bytes, S101 wrapping and escapes included, while the two above count
    // the bare payload.
    run("S101 decoder (unescape + CRC)", frame.size(), [&] {
        emberplus::s101::S101Decoder decoder([&](std::span<const std::uint8_t>) { ++packets; }, frame.size());
        decoder.feed(frame);
    });
}

}  // namespace emberplus_bench
