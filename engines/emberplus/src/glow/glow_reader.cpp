/*
 * Collects Glow roots from a BER byte stream into a bounded queue. feed drives the BER reader,
 * whose callback decodes each finished message and passes it to root_ready; roots leave from the
 * front through pop_front.
 */
#include "emberplus/glow_tree.h"

namespace emberplus::glow {

CapturingDomReader::CapturingDomReader(ber::Limits limits)
    : reader_(
          [this](ber::Node&& node, ber::MessageSize size) {
              auto root = decode_root(node);
              if (!root) {
                  ++stats_.not_glow;
                  return;
              }
              // Decoded trees cost roughly one element record per TLV on top of the bytes.
              root_ready(std::move(*root), size.bytes + size.nodes * sizeof(Element));
          },
          limits) {}

ber::ReadError CapturingDomReader::feed(std::span<const std::uint8_t> bytes) {
    const ber::ReadError error = reader_.feed(bytes);
    if (error != ber::ReadError::None) {
        ++stats_.ber_errors;
    }
    return error;
}

// Drops the oldest roots until the new one fits. A root that alone costs more than kMaxQueuedCost
// empties the queue and is still stored, because the loop ends there.
void CapturingDomReader::root_ready(Element&& root, std::size_t cost) {
    while (!roots_.empty() && (roots_.size() >= kMaxRoots || queued_cost_ + cost > kMaxQueuedCost)) {
        pop_front();
        ++stats_.dropped_roots;
    }
    queued_cost_ += cost;
    roots_.push_back(Queued{std::move(root), cost});
    ++stats_.roots;
}

void CapturingDomReader::pop_front() {
    if (roots_.empty()) {
        return;
    }
    queued_cost_ -= roots_.front().cost;
    roots_.pop_front();
}

void CapturingDomReader::clear_root() {
    roots_.clear();
    queued_cost_ = 0;
    reader_.reset();
}

}  // namespace emberplus::glow
