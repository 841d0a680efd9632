#pragma once
// Blocking TCP to an Ember+ provider, with a 3-second connect time-out per resolved address and
// exceptions that carry short English texts. `ByteStream` is the seam the session code works
// against, so tests can drive a whole session without sockets. One owner thread per stream; only
// the wake-up it watches is signalled from other threads.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace emberplus::net {

class Wakeup;

class Exception : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    [[nodiscard]] std::string display_text() const { return what(); }
};
class NetException : public Exception {
  public:
    using Exception::Exception;
};
class TimeoutException : public Exception {
  public:
    using Exception::Exception;
};

struct SocketAddress {
    std::string host;
    std::uint16_t port = 9000;
};

class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // Sends everything or throws: TimeoutException "send timeout", NetException "send failed".
    virtual std::size_t send_bytes(const std::uint8_t* data, std::size_t length) = 0;
    // One receive; 0 means the peer closed. Throws "receive timeout" or "recv failed".
    virtual std::size_t receive_bytes(std::uint8_t* buffer, std::size_t size) = 0;
    // How long a receive waits for data: 0 takes only what has already arrived, less than 0 waits
    // without a limit.
    virtual void set_receive_timeout(int milliseconds) = 0;
    // While set, a signal of `wakeup` also ends a receive's wait, as a time-out does.
    virtual void set_wakeup(const Wakeup* wakeup) { (void)wakeup; }
    // Shuts both directions down (the peer sees the close); errors are ignored.
    virtual void shutdown() {}
};

class StreamSocket final : public ByteStream {
  public:
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kSendTimeoutMs = 3000;

    StreamSocket() = default;
    ~StreamSocket() override;
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Resolves and connects, or throws NetException "resolve H failed" / "connect H:P failed".
    void _connect(const SocketAddress& address);
    [[nodiscard]] static bool _connect_with_timeout(int fd, const void* address, unsigned length,
                                                    int milliseconds);
    // TCP_NODELAY, immediate acknowledgements and the send time-out, as the session wants them.
    void configure_for_session();

    std::size_t send_bytes(const std::uint8_t* data, std::size_t length) override;
    std::size_t receive_bytes(std::uint8_t* buffer, std::size_t size) override;
    void set_receive_timeout(int milliseconds) override { receive_timeout_ms_ = milliseconds; }
    void set_wakeup(const Wakeup* wakeup) override { wakeup_ = wakeup; }
    void shutdown() override;

  private:
    void rearm_quick_ack();
    [[nodiscard]] bool wait_for_input() const;
    int fd_ = -1;
    int receive_timeout_ms_ = -1;
    const Wakeup* wakeup_ = nullptr;
};

}  // namespace emberplus::net
