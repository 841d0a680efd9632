/*
 * Owns the worker thread of one device connection and is the meeting point between it and the
 * threads that read or control the channels. Setters look up a channel's paths, encode the command
 * and put the frames in a queue, from which take_pending hands them over in one piece. Channel and
 * identity state, the queue and the listener have a mutex each, and no method here holds two of
 * them at once. The listener is called with a copy of the channels and without a lock held.
 */
#include "emberplus/ember_client.h"

#include <cmath>

#include "emberplus/glow_commands.h"

namespace emberplus {

const char* vendor_word(EmberVendor vendor) {
    switch (vendor) {
        case EmberVendor::Dhd:
            return "DHD";
        case EmberVendor::Lawo:
            return "Lawo";
        default:
            return "unknown";
    }
}

// Empty parts are left out: vendor Dhd with product "X" and version "1.2" gives "DHD X v1.2".
std::string DeviceIdentity::describe() const {
    std::string out = vendor_word(vendor);
    if (!company.empty()) {
        out += " (" + company + ")";
    }
    if (!product.empty()) {
        out += " " + product;
    }
    if (!fw_version.empty()) {
        out += " v" + fw_version;
    }
    return out;
}

EmberChannelState EmberChannelState::make(std::int32_t index) {
    EmberChannelState c;
    c.id = index;
    // Index 0 is shown as "Ch 1". The sum is done in 64 bits, so the largest index cannot
    // overflow.
    c.label = "Ch " + std::to_string(static_cast<std::int64_t>(index) + 1);
    return c;
}

ClientEnvironment ClientEnvironment::system() {
    ClientEnvironment env;
    env.connect = [](const net::SocketAddress& address) -> std::unique_ptr<net::ByteStream> {
        // Owned from the start, so the socket is freed if connecting or configuring throws.
        auto socket = std::make_unique<net::StreamSocket>();
        socket->_connect(address);
        socket->configure_for_session();
        return socket;
    };
    env.clock = std::make_shared<SteadyClock>();
    return env;
}

EmberPlusClient::EmberPlusClient(std::string id, std::string host, ClientEnvironment environment)
    : id_(std::move(id)), host_(std::move(host)), env_(std::move(environment)) {}

EmberPlusClient::~EmberPlusClient() {
    // The worker uses this object, and destroying a std::thread that is still joinable would
    // terminate the program.
    stop();
}

void EmberPlusClient::start() {
    if (worker_.joinable()) {
        return;
    }
    // Cleared before the thread exists; otherwise a restart after stop() could see the old request
    // and end at once.
    stop_.store(false);
    worker_ = std::thread([this] { _run(); });
}

void EmberPlusClient::stop() {
    // The flag is set before the signal, so a worker that wakes up finds it. Must not be called
    // from the worker itself, for instance by a listener it runs, because a thread cannot join
    // itself.
    stop_.store(true);
    wakeup_.signal();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void EmberPlusClient::set_listener(Listener listener) {
    std::lock_guard lock(listener_mu_);
    listener_ = std::move(listener);
}

void EmberPlusClient::_notify_listener(bool connected, bool scanning, const std::string& error) {
    Listener listener;
    {
        // Only the copy is made under the lock, so a listener may itself call set_listener() or a
        // setter without deadlock. One that was just replaced may still get a last call.
        std::lock_guard lock(listener_mu_);
        listener = listener_;
    }
    if (!listener) {
        return;
    }
    std::vector<EmberChannelState> copy = channels();
    try {
        listener(copy, connected, scanning, error);
    } catch (...) {
        // A failing listener must not take the worker or a setter's caller down.
    }
}

DeviceIdentity EmberPlusClient::identity() const {
    std::lock_guard lock(state_mu_);
    return identity_;
}

std::vector<EmberChannelState> EmberPlusClient::channels() const {
    std::lock_guard lock(state_mu_);
    return channels_;
}

void EmberPlusClient::replace_channels(std::vector<EmberChannelState> channels) {
    std::lock_guard lock(state_mu_);
    channels_ = std::move(channels);
}

void EmberPlusClient::set_identity(DeviceIdentity identity) {
    std::lock_guard lock(state_mu_);
    identity_ = std::move(identity);
}

void EmberPlusClient::reset_state() {
    std::lock_guard lock(state_mu_);
    channels_.clear();
    identity_ = DeviceIdentity{};
}

std::vector<PendingFrame> EmberPlusClient::take_pending() {
    std::vector<PendingFrame> out;
    std::lock_guard lock(queue_mu_);
    // The swap empties the queue and keeps the frames in order, with the lock held only briefly.
    out.swap(pending_);
    return out;
}

void EmberPlusClient::discard_pending() {
    std::lock_guard lock(queue_mu_);
    pending_.clear();
}

void EmberPlusClient::queue(std::span<PendingFrame> frames) {
    {
        // One lock spans all frames of a call, so those of another thread cannot get in between.
        std::lock_guard lock(queue_mu_);
        pending_.reserve(pending_.size() + frames.size());
        for (PendingFrame& frame : frames) {
            pending_.push_back(std::move(frame));
        }
    }
    wakeup_.signal();
}

std::size_t EmberPlusClient::pending_count() const {
    std::lock_guard lock(queue_mu_);
    return pending_.size();
}

void EmberPlusClient::set_fader(std::int32_t channel, double db) {
    glow::Oid oid;
    std::string type;
    {
        std::lock_guard lock(state_mu_);
        if (channel < 0 || static_cast<std::size_t>(channel) >= channels_.size()) {
            return;
        }
        oid = channels_[static_cast<std::size_t>(channel)].fader_oid;
        type = channels_[static_cast<std::size_t>(channel)].fader_type;
    }
    // NaN passes both comparisons, hence its own test. The limits are plus and minus 1000 dB,
    // which keeps the cast below in range; the channel's own fader range is not applied here.
    if (std::isnan(db) || oid.empty() || 100.0 * db < -100000.0 || 100.0 * db > 100000.0) {
        return;
    }
    PendingFrame frame;
    try {
        // Integer faders take hundredths of a dB, so -12.5 is sent as -1250; the cast drops
        // further digits towards zero.
        frame.bytes = type == "integer" ? glow::build_set_long(oid, static_cast<std::int64_t>(100.0 * db))
                                        : glow::build_set_double(oid, db);
    } catch (const std::exception&) {
        return;
    }
    queue({&frame, 1});
}

void EmberPlusClient::set_on(std::int32_t channel, bool on) {
    set_switch(channel, on, false);
}
void EmberPlusClient::set_pfl(std::int32_t channel, bool pfl) {
    set_switch(channel, pfl, true);
}

void EmberPlusClient::set_switch(std::int32_t channel, bool value, bool pfl) {
    glow::Oid write_oid;
    glow::Oid direct_oid;
    bool current = false;
    {
        std::lock_guard lock(state_mu_);
        if (channel < 0 || static_cast<std::size_t>(channel) >= channels_.size()) {
            return;
        }
        const EmberChannelState& c = channels_[static_cast<std::size_t>(channel)];
        write_oid = pfl ? c.pfl_write_oid : c.on_write_oid;
        direct_oid = pfl ? c.pfl_oid : c.on_oid;
        current = pfl ? c.pfl : c.on;
    }
    // Without a key path the value goes straight to the switch parameter, and the stored state is
    // left as it is.
    if (write_oid.empty()) {
        if (direct_oid.empty()) {
            return;
        }
        PendingFrame frame;
        try {
            frame.bytes = glow::build_set_bool(direct_oid, value);
        } catch (const std::exception&) {
            return;
        }
        queue({&frame, 1});
        return;
    }
    // A key press flips the switch, so pressing when the state already matches would undo it.
    if (value == current) {
        return;
    }
    // A key press is press and release: both frames are built first and queued together, so the
    // worker never sends a press without its release.
    PendingFrame press;
    PendingFrame release;
    try {
        press.bytes = glow::build_set_bool(write_oid, true);
        release.bytes = glow::build_set_bool(write_oid, false);
    } catch (const std::exception&) {
        return;
    }
    PendingFrame both[] = {std::move(press), std::move(release)};
    queue(both);
    {
        std::lock_guard lock(state_mu_);
        // The lock was given up in between and the list may have become shorter, so the index is
        // tested again. The new value is stored at once: a second set_on(true) then finds it and
        // sends no further press.
        if (static_cast<std::size_t>(channel) < channels_.size()) {
            (pfl ? channels_[static_cast<std::size_t>(channel)].pfl
                 : channels_[static_cast<std::size_t>(channel)].on) = value;
        }
    }
    // Called after the lock is released, since channels() takes state_mu_ again.
    _notify_listener(true, false, "");
}

}  // namespace emberplus
