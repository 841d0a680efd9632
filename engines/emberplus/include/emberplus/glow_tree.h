#pragma once
// Reading Glow messages off a byte stream and flattening decoded trees.
// `CapturingDomReader` takes the Ember+ payload bytes of consecutive S101 packets (a message may
// span several packets) and queues every decoded root, oldest first, within a count and memory
// budget. The walkers turn a tree into plain records with full paths, to a bounded depth.
// Pure, no threads; one reader per connection.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emberplus/ber.h"
#include "emberplus/glow.h"

namespace emberplus::glow {

struct ReaderStats {
    std::uint64_t roots = 0;
    std::uint64_t ber_errors = 0;     // malformed BER: the rest of that packet was dropped
    std::uint64_t not_glow = 0;       // a complete TLV that was no Glow root
    std::uint64_t dropped_roots = 0;  // oldest roots dropped because the queue was full
};

class CapturingDomReader {
  public:
    static constexpr std::size_t kMaxRoots = 8192;
    static constexpr std::size_t kMaxQueuedCost = 128 * 1024 * 1024;

    explicit CapturingDomReader(ber::Limits limits = {});

    // Decodes payload bytes; on malformed BER the rest of `bytes` is dropped and the error returned.
    [[nodiscard]] ber::ReadError feed(std::span<const std::uint8_t> bytes);
    // Drops every queued root and any partly decoded message.
    void clear_root();

    [[nodiscard]] bool empty() const { return roots_.empty(); }
    [[nodiscard]] std::size_t size() const { return roots_.size(); }
    [[nodiscard]] const Element& front() const { return roots_.front().root; }
    void pop_front();
    [[nodiscard]] const ReaderStats& stats() const { return stats_; }

  private:
    struct Queued {
        Element root;
        std::size_t cost = 0;
    };
    void root_ready(Element&& root, std::size_t cost);

    ber::Reader reader_;
    std::deque<Queued> roots_;
    std::size_t queued_cost_ = 0;
    ReaderStats stats_;
};

struct DiscoveredParam {
    Oid oid;
    std::string identifier;
    int value_type = 0;  // 1 integer, 2 real, 3 string, 4 boolean, 7 octets, 0 none
    double real_value = 0;
    std::int64_t integer_value = 0;
    bool bool_value = false;
    std::string string_value;
    std::int64_t access = 0;
    bool has_access = false;
    bool has_range = false;
    double minimum = 0;
    double maximum = 0;
};

inline constexpr int kMaxWalkDepth = 32;
inline constexpr int kMaxDumpDepth = 12;

// A parameter without access property, or with write or readWrite, may be written.
[[nodiscard]] bool is_writable(const DiscoveredParam& p);

void collect_params(const Element& node, std::vector<DiscoveredParam>& out, int depth, const Oid& parent);
void collect_nodes(const Element& node, std::vector<Oid>& out, std::map<Oid, std::string>* identifiers,
                   int depth, const Oid& parent);
void read_param_value(const Element& parameter, DiscoveredParam& out);
[[nodiscard]] Oid oid_to_vec(std::span<const std::uint32_t> oid);
// Lower case (A-Z only), without spaces, hyphens and underscores.
[[nodiscard]] std::string normalize_id(std::string_view text);
// Writes one line per element (indented, at most kMaxDumpDepth levels) to `line`.
void dump_types(const Element& node, const std::string& indent, int depth,
                const std::function<void(const std::string&)>& line);
// "/1/2/3" or "" for the root.
[[nodiscard]] std::string oid_text(const Oid& oid);

}  // namespace emberplus::glow
