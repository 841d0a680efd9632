#pragma once
// The Ember+ consumer of one surface. Each client owns one worker thread that connects to the
// provider, discovers its channels, follows their values and sends queued writes, reporting every
// change of state through its listener. Setters may be called from any thread; they only queue
// ready S101 frames and wake the worker (and, for a Lawo MF key, update ON/PFL at once and report
// on the caller's thread). Three locks (listener, state, queue), never held together; reports are made
// outside all of them. `stop` joins the worker and must not be called from it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "emberplus/ember_log.h"
#include "emberplus/glow.h"
#include "emberplus/stream_socket.h"
#include "emberplus/wakeup.h"

namespace emberplus {

enum class EmberVendor : int { Unknown = 0, Dhd = 1, Lawo = 2 };

struct DeviceIdentity {
    EmberVendor vendor = EmberVendor::Unknown;
    std::string company;
    std::string product;
    std::string fw_version;
    [[nodiscard]] std::string describe() const;
};

[[nodiscard]] const char* vendor_word(EmberVendor vendor);

struct EmberChannelState {
    std::int32_t id = 0;
    std::string label;
    double fader = -60;
    bool on = false;
    bool pfl = false;
    double fader_min = -60;
    double fader_max = 10;
    bool fader_writable = true;
    bool on_writable = true;
    bool pfl_writable = true;
    glow::Oid label_oid;
    glow::Oid fader_oid;
    glow::Oid on_oid;
    glow::Oid pfl_oid;
    glow::Oid on_write_oid;
    glow::Oid pfl_write_oid;
    std::string fader_type;

    [[nodiscard]] static EmberChannelState make(std::int32_t index);
};

struct PendingFrame {
    std::vector<std::uint8_t> bytes;
};

// What the worker needs from the outside world; tests replace it.
struct ClientEnvironment {
    std::function<std::unique_ptr<net::ByteStream>(const net::SocketAddress&)> connect;
    std::shared_ptr<Clock> clock;
    // TCP through StreamSocket and the steady clock.
    [[nodiscard]] static ClientEnvironment system();
};

class EmberPlusClient {
  public:
    using Listener = std::function<void(const std::vector<EmberChannelState>& channels, bool connected,
                                        bool scanning, const std::string& error)>;

    EmberPlusClient(std::string id, std::string host,
                    ClientEnvironment environment = ClientEnvironment::system());
    ~EmberPlusClient();
    EmberPlusClient(const EmberPlusClient&) = delete;
    EmberPlusClient& operator=(const EmberPlusClient&) = delete;

    // Creates the worker unless one exists; throws std::system_error when no thread can be made.
    void start();
    // Sets the stop flag and waits for the worker to end.
    void stop();
    void set_listener(Listener listener);
    void _notify_listener(bool connected, bool scanning, const std::string& error);
    [[nodiscard]] DeviceIdentity identity() const;
    [[nodiscard]] const std::string& id() const { return id_; }

    void set_fader(std::int32_t channel, double db);
    void set_on(std::int32_t channel, bool on);
    void set_pfl(std::int32_t channel, bool pfl);

    // Worker side (also used by tests to inspect or prepare a client).
    [[nodiscard]] bool stop_requested() const { return stop_.load(); }
    [[nodiscard]] std::vector<EmberChannelState> channels() const;
    void replace_channels(std::vector<EmberChannelState> channels);
    void set_identity(DeviceIdentity identity);
    // Empties the channel list and resets the identity.
    void reset_state();
    // Runs `fn` on the channel list under the state lock.
    template <typename Fn>
    auto with_channels(Fn&& fn) {
        std::lock_guard lock(state_mu_);
        return fn(channels_);
    }
    [[nodiscard]] std::vector<PendingFrame> take_pending();
    void discard_pending();
    [[nodiscard]] std::size_t pending_count() const;
    // Signalled after every queued write and by `stop`.
    [[nodiscard]] const net::Wakeup& wakeup() const { return wakeup_; }
    void clear_wakeup() noexcept { wakeup_.clear(); }

  private:
    void _run();
    void set_switch(std::int32_t channel, bool value, bool pfl);
    // Moves the frames to the end of the queue, all or none, and wakes the worker.
    void queue(std::span<PendingFrame> frames);

    std::string id_;
    std::string host_;
    ClientEnvironment env_;
    mutable std::mutex listener_mu_;
    Listener listener_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    mutable std::mutex state_mu_;
    std::vector<EmberChannelState> channels_;
    DeviceIdentity identity_;
    mutable std::mutex queue_mu_;
    std::vector<PendingFrame> pending_;
    net::Wakeup wakeup_;
};

// Splits the surface address into host and port (9000 when none or no valid number is given).
[[nodiscard]] net::SocketAddress parse_address(const std::string& text);

}  // namespace emberplus
