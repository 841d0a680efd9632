// libFuzzer target: arbitrary Ember+ payload bytes through the BER reader, the Glow decoder, the
// walkers and the channel mapping, and a re-encode of every decoded message.
#include <cstddef>
#include <cstdint>
#include <span>

#include "emberplus/ember_mapping.h"
#include "emberplus/glow_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    emberplus::glow::CapturingDomReader reader;
    std::span<const std::uint8_t> bytes(data, size);
    // The first byte chooses where the payload is split between two packets.
    std::size_t cut = 0;
    if (!bytes.empty()) {
        cut = std::min<std::size_t>(bytes[0], bytes.size() - 1);
        bytes = bytes.subspan(1);
    }
    (void)reader.feed(bytes.first(std::min(cut, bytes.size())));
    (void)reader.feed(bytes.subspan(std::min(cut, bytes.size())));
    std::vector<emberplus::glow::DiscoveredParam> params;
    emberplus::NodeIdentifiers nodes;
    while (!reader.empty()) {
        const auto& root = reader.front();
        emberplus::glow::collect_params(root, params, 0, {});
        std::vector<emberplus::glow::Oid> oids;
        emberplus::glow::collect_nodes(root, oids, &nodes, 0, {});
        emberplus::glow::dump_types(root, "", 0, [](const std::string&) {});
        (void)emberplus::glow::encode_glow(root);
        reader.pop_front();
    }
    auto channels = emberplus::map_channels(params, nodes, emberplus::EmberVendor::Lawo, "mf3", "mf4");
    for (const auto& p : params) {
        emberplus::apply_param_update(channels, p);
    }
    return 0;
}
