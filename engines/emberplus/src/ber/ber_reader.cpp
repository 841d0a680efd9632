/*
 * Parses a BER byte stream incrementally: feed accepts chunks cut at any point and steps a state
 * machine through tag, length and value. Open constructed elements wait on stack_, and each
 * finished node moves into its parent or, when nothing is open, goes to the root handler from
 * within feed. pos_ counts bytes since the current root began, and the stored end offsets use the
 * same scale. An error drops the partial message and resets the reader.
 */
#include <algorithm>

#include "emberplus/ber.h"

namespace emberplus::ber {

namespace {
// A length is only a claim until its bytes arrive, so no more than this is reserved up front;
// longer values grow as data comes in.
constexpr std::size_t kReserveCap = 64 * 1024;
}

Reader::Reader(RootHandler on_root, Limits limits) : on_root_(std::move(on_root)), limits_(limits) {}

// Drops the partial message but keeps the handler and the limits. The constructed, indefinite and
// end-of-contents flags need no clearing, since each new header sets them before they are read.
void Reader::reset() {
    state_ = State::TagFirst;
    pos_ = 0;
    nodes_ = 0;
    stack_.clear();
    primitive_ = Node{};
    tag_ = Tag{};
    length_ = 0;
    length_bytes_left_ = 0;
}

// TagFirst alone is not enough: inside an open element it means that the next child or an end
// marker is awaited.
bool Reader::idle() const {
    return state_ == State::TagFirst && stack_.empty();
}

// None means that all bytes were consumed, possibly leaving a partial message for the next call.
// On an error the rest of the chunk is discarded, but roots already handed over stay delivered.
ReadError Reader::feed(std::span<const std::uint8_t> bytes) {
    auto fail = [this](ReadError error) {
        reset();
        return error;
    };
    // The nearest enclosing TLV with a known end bounds everything inside it.
    auto bound = [this]() -> std::size_t {
        // The innermost definite end is also the tightest, because on_header_complete refuses a
        // length that reaches past the enclosing one.
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
            if (it->definite) {
                return it->end;
            }
        }
        return limits_.max_message;
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
            case State::TagFirst: {
                // This catches an indefinite element still open when its definite ancestor's bytes
                // run out; a definite element would already have been closed.
                if (pos_ >= bound()) {
                    return fail(ReadError::LengthOverflow);
                }
                header_start_ = pos_;
                tag_.cls = static_cast<TagClass>(byte >> 6);
                constructed_ = (byte & 0x20) != 0;
                tag_.number = byte & 0x1F;
                // 00 is only a possible end-of-contents; the length octet decides.
                eoc_candidate_ = byte == 0x00;
                state_ = tag_.number == 0x1F ? State::TagMore : State::LengthFirst;
                if (tag_.number == 0x1F) {
                    tag_.number = 0;
                }
                ++i;
                ++pos_;
                break;
            }
            case State::TagMore:
                // Checked before the shift, which would otherwise push high bits out of the 32-bit
                // number.
                if (tag_.number > (0xFFFFFFFFu >> 7)) {
                    return fail(ReadError::BadTag);
                }
                tag_.number = (tag_.number << 7) | (byte & 0x7F);
                if ((byte & 0x80) == 0) {
                    state_ = State::LengthFirst;
                }
                ++i;
                ++pos_;
                break;
            case State::LengthFirst:
                ++i;
                ++pos_;
                if (eoc_candidate_ && byte == 0x00) {
                    // An end marker is valid only directly inside an indefinite element.
                    if (stack_.empty() || stack_.back().definite) {
                        return fail(ReadError::UnexpectedEnd);
                    }
                    Open done = std::move(stack_.back());
                    stack_.pop_back();
                    // The element is popped first so that bound() looks at its ancestors.
                    if (pos_ > bound()) {
                        return fail(ReadError::LengthOverflow);
                    }
                    state_ = State::TagFirst;
                    attach(std::move(done.node));
                    // The end marker may also be the last bytes of definite ancestors, which then
                    // close too.
                    if (auto e = close_completed(); e != ReadError::None) {
                        return fail(e);
                    }
                    break;
                }
                indefinite_ = false;
                if (byte < 0x80) {
                    length_ = byte;
                } else if (byte == 0x80) {
                    // A primitive has no end marker to look for, so its length must be known.
                    if (!constructed_) {
                        return fail(ReadError::BadLength);
                    }
                    indefinite_ = true;
                    length_ = 0;
                } else {
                    // Long form: the low 7 bits count the length octets that follow, so 82 01 00
                    // means 256.
                    length_bytes_left_ = byte & 0x7F;
                    if (length_bytes_left_ > 4) {
                        return fail(ReadError::BadLength);
                    }
                    length_ = 0;
                    state_ = State::LengthMore;
                    break;
                }
                if (auto e = on_header_complete(); e != ReadError::None) {
                    return fail(e);
                }
                break;
            case State::LengthMore:
                ++i;
                ++pos_;
                length_ = (length_ << 8) | byte;
                if (--length_bytes_left_ == 0) {
                    if (auto e = on_header_complete(); e != ReadError::None) {
                        return fail(e);
                    }
                }
                break;
            case State::Value: {
                // A value may span several feeds. want is at least 1 here because empty values
                // never enter this state, so the loop always advances.
                const std::size_t want = length_ - primitive_.value.size();
                const std::size_t take = std::min(want, bytes.size() - i);
                primitive_.value.insert(primitive_.value.end(),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(i),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
                i += take;
                pos_ += take;
                if (primitive_.value.size() == length_) {
                    if (auto e = finish_primitive(); e != ReadError::None) {
                        return fail(e);
                    }
                }
                break;
            }
        }
    }
    return ReadError::None;
}

ReadError Reader::on_header_complete() {
    std::size_t limit = limits_.max_message;
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (it->definite) {
            limit = it->end;
            break;
        }
    }
    // Testing pos_ first keeps the subtraction from wrapping, and comparing with the remaining
    // room avoids overflow in pos_ + length_.
    if (pos_ > limit || (!indefinite_ && length_ > limit - pos_)) {
        return ReadError::LengthOverflow;
    }
    if (++nodes_ > limits_.max_nodes) {
        return ReadError::TooMany;
    }
    if (constructed_) {
        if (stack_.size() >= limits_.max_depth) {
            return ReadError::TooDeep;
        }
        Open open;
        open.node.tag = tag_;
        open.node.constructed = true;
        open.definite = !indefinite_;
        open.end = pos_ + length_;
        stack_.push_back(std::move(open));
        state_ = State::TagFirst;
        // A constructed element of length 0, such as 30 00, is already complete and must close
        // now.
        return close_completed();
    }
    primitive_ = Node{};
    primitive_.tag = tag_;
    if (length_ == 0) {
        return finish_primitive();
    }
    primitive_.value.reserve(std::min(length_, kReserveCap));
    state_ = State::Value;
    return ReadError::None;
}

ReadError Reader::finish_primitive() {
    // Set before attach, so that a root handler finds the reader idle.
    state_ = State::TagFirst;
    attach(std::move(primitive_));
    primitive_ = Node{};
    return close_completed();
}

ReadError Reader::close_completed() {
    // One byte can finish several levels: in 30 05 30 03 02 01 05 both outer elements end at
    // offset 7 and close in this loop, innermost first.
    while (!stack_.empty() && stack_.back().definite && pos_ >= stack_.back().end) {
        if (pos_ > stack_.back().end) {
            return ReadError::LengthOverflow;
        }
        Node done = std::move(stack_.back().node);
        stack_.pop_back();
        attach(std::move(done));
    }
    return ReadError::None;
}

void Reader::attach(Node&& node) {
    if (stack_.empty()) {
        // The size is captured before the counters restart, and they restart before the handler
        // runs, so the next root counts from zero.
        const MessageSize size{pos_, nodes_};
        pos_ = 0;
        nodes_ = 0;
        if (on_root_) {
            on_root_(std::move(node), size);
        }
        return;
    }
    stack_.back().node.children.push_back(std::move(node));
}

}  // namespace emberplus::ber
