/*
 * Carries one session from address to clean-up on an io_context that the calling thread runs.
 * begin parses the address and hop connects; on_handshake then goes live, hops again for a
 * redirect or gives up. Once live, a read loop reports messages while a write loop drains the
 * link, restarted by on_wake when it has run dry. Handlers check the phase before acting, because
 * operations cut off by closing the socket still complete. When no work is left, run removes the
 * registry entry and reports a failure, if there was one.
 */
#include "dhd/session.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>

#include "dhd/address.h"
#include "dhd/events.h"
#include "dhd/registry.h"
#include "logging/log.h"

namespace dhd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The upgrade request is a GET, so the codes that differ in whether the method may change can be
// treated alike.
bool is_redirect(http::status status) {
    switch (status) {
        case http::status::moved_permanently:
        case http::status::found:
        case http::status::see_other:
        case http::status::temporary_redirect:
        case http::status::permanent_redirect:
            return true;
        default:
            return false;
    }
}

// connecting -> live -> ended, or connecting -> ended; nothing runs after ended but clean-up.
enum class Phase { connecting, live, ended };
// stopped ends without an event; failed leads to a "disconnected" event.
enum class Ending { stopped, failed };

class SessionRun {
  public:
    SessionRun(const std::string& core_id, const std::string& addr, const bridge::AppHandlePtr& app,
               SessionLink& link)
        : core_id_(core_id), addr_(addr), app_(app), link_(link) {}

    void run();

  private:
    void begin();
    void hop(const WsTarget& target);
    void on_tcp_connected(const beast::error_code& error);
    void on_handshake(const beast::error_code& error);
    void attempt_failed(std::string description);
    [[nodiscard]] std::string describe(const beast::error_code& error) const;
    void cancel_attempt();
    void go_live();
    void read_next();
    void on_read(const beast::error_code& error);
    void write_next();
    void on_written(const beast::error_code& error);
    void on_wake();
    void end(Ending ending);
    void close_socket();
    bool report(const nlohmann::json& payload);

    // References, not copies: the arguments must outlive the object, which they do because run
    // below waits for the session to end.
    const std::string& core_id_;
    const std::string& addr_;
    const bridge::AppHandlePtr& app_;
    SessionLink& link_;

    // Declared before the resolver, stream and timers that use it, so that it is destroyed after
    // them.
    asio::io_context io_{1};
    tcp::resolver resolver_{io_};
    std::optional<websocket::stream<beast::tcp_stream>> ws_;
    websocket::response_type response_;
    asio::steady_timer attempt_timer_{io_};
    asio::steady_timer write_timer_{io_};
    asio::steady_timer close_timer_{io_};
    beast::flat_buffer buffer_;
    // The text being written. asio::buffer does not copy, so it must stay here until on_written;
    // it also marks that a write is in progress.
    std::optional<std::string> writing_;
    WsTarget target_;
    int redirects_ = 0;
    bool attempt_timed_out_ = false;
    Phase phase_ = Phase::connecting;
    Ending ending_ = Ending::stopped;
    // Set when the attempt failed; run looks at it before ending_.
    std::optional<std::string> attempt_error_;
};

void SessionRun::run() {
    // A wake may come from another thread, so it is posted and on_wake runs on the session's
    // thread. It is registered before begin tests for a stop, so a stop on either side of that
    // test is noticed.
    link_.on_wake([this] { asio::post(io_, [this] { on_wake(); }); });
    asio::post(io_, [this] { begin(); });
    try {
        io_.run();
    } catch (const std::exception& error) {
        // An exception after the phase became ended changes nothing: the outcome is already
        // decided.
        if (phase_ == Phase::connecting)
            attempt_error_ = error.what();
        else if (phase_ == Phase::live)
            ending_ = Ending::failed;
    }
    link_.close_receiver();
    // The entry goes before the event is emitted, so a text sent in answer to "disconnected" does
    // not land in this dead session's queue.
    sessions().remove_if_current(core_id_, &link_);
    if (attempt_error_) {
        logging::info("dhd", core_id_ + ": connection failed: " + *attempt_error_);
        report(disconnected_event(core_id_, "connect failed: " + *attempt_error_));
    } else if (ending_ == Ending::failed) {
        logging::info("dhd", core_id_ + ": connection lost");
        report(disconnected_event(core_id_, std::nullopt));
    }
}

bool SessionRun::report(const nlohmann::json& payload) {
    return link_.report([&] { emit(app_, payload); });
}

void SessionRun::begin() {
    if (link_.stop_requested()) {
        phase_ = Phase::ended;
        return;
    }
    const ParsedTarget parsed = parse_ws_url(ws_url(addr_));
    if (!parsed.target) {
        attempt_failed(parsed.error);
        return;
    }
    logging::info("dhd", core_id_ + ": connecting to " + ws_url(addr_));
    // Started once here and not in hop, so redirects share the one limit instead of renewing it.
    attempt_timer_.expires_after(ATTEMPT_LIMIT);
    attempt_timer_.async_wait([this](const beast::error_code& error) {
        // The phase is tested as well because a timer that has already expired can still deliver
        // success after cancel.
        if (error || phase_ != Phase::connecting)
            return;
        attempt_timed_out_ = true;
        // The phase stays connecting: the pending connect or handshake completes with an error,
        // and its handler records the timeout.
        close_socket();
    });
    hop(*parsed.target);
}

void SessionRun::hop(const WsTarget& target) {
    // The timer may fire between two hops, when no operation is pending to fail, so the flag is
    // checked here.
    if (attempt_timed_out_) {
        attempt_failed(describe(asio::error::timed_out));
        return;
    }
    target_ = target;
    ws_.reset();
    response_ = {};
    // The lookup runs on this thread rather than on a resolver thread of its own, so the session
    // stays one thread; a stop that comes during it is seen once it is over.
    beast::error_code error;
    const tcp::resolver::results_type results = resolver_.resolve(target_.host, target_.port, error);
    // Tested before the lookup's error, so a stopped session ends silently even when the lookup
    // failed too.
    if (link_.stop_requested()) {
        phase_ = Phase::ended;
        cancel_attempt();
        return;
    }
    if (error) {
        attempt_failed(describe(error));
        return;
    }
    ws_.emplace(io_);
    beast::get_lowest_layer(*ws_).async_connect(
        results,
        [this](const beast::error_code& failure, const tcp::endpoint&) { on_tcp_connected(failure); });
}

void SessionRun::on_tcp_connected(const beast::error_code& error) {
    if (phase_ != Phase::connecting)
        return;
    if (error) {
        attempt_failed(describe(error));
        return;
    }
    // host_header keeps the port and brackets as written. response_ receives the server's answer,
    // whose status and Location on_handshake needs after a refusal.
    ws_->async_handshake(response_, target_.host_header, target_.path,
                         [this](const beast::error_code& failure) { on_handshake(failure); });
}

void SessionRun::on_handshake(const beast::error_code& error) {
    if (phase_ != Phase::connecting)
        return;
    if (!error) {
        go_live();
        return;
    }
    if (error != websocket::error::upgrade_declined) {
        attempt_failed(describe(error));
        return;
    }
    if (!is_redirect(response_.result())) {
        attempt_failed("handshake declined with HTTP status " + std::to_string(response_.result_int()));
        return;
    }
    // With a limit of 3, three redirects are followed and the fourth fails the attempt.
    if (redirects_ >= MAX_REDIRECTS) {
        attempt_failed("too many redirects");
        return;
    }
    // A missing Location header reads as empty text, which redirect_target refuses.
    const ParsedTarget next = redirect_target(target_, response_[http::field::location]);
    if (!next.target) {
        attempt_failed(next.error);
        return;
    }
    ++redirects_;
    close_socket();
    // hop destroys the stream, so it is posted to run after this stream's handler has returned. A
    // stop may come in between, hence the second phase check.
    asio::post(io_, [this, target = *next.target] {
        if (phase_ == Phase::connecting)
            hop(target);
    });
}

std::string SessionRun::describe(const beast::error_code& error) const {
    // Closing the socket makes the pending operation report an abort; the flag puts the real cause
    // in its place.
    if (attempt_timed_out_)
        return "connection attempt timed out";
    return error.message();
}

void SessionRun::attempt_failed(std::string description) {
    // The phase changes before the socket closes, so handlers of the cut-off operations return
    // without overwriting the error.
    phase_ = Phase::ended;
    attempt_error_ = std::move(description);
    cancel_attempt();
}

void SessionRun::cancel_attempt() {
    attempt_timer_.cancel();
    close_socket();
}

void SessionRun::go_live() {
    attempt_timer_.cancel();
    phase_ = Phase::live;
    logging::info("dhd", core_id_ + ": connected");
    // Reported before the first read, so "connected" precedes the messages. A false result is
    // taken as a stop; end acts only on a live session, so the phase is set first.
    if (!report(connected_event(core_id_))) {
        end(Ending::stopped);
        return;
    }
    ws_->text(true);
    read_next();
    // Wakes during the attempt wrote nothing, so texts queued until now are picked up here.
    write_next();
}

void SessionRun::read_next() {
    ws_->async_read(buffer_, [this](const beast::error_code& error, std::size_t) { on_read(error); });
}

void SessionRun::on_read(const beast::error_code& error) {
    if (phase_ != Phase::live)
        return;
    if (error) {
        logging::debug("dhd", core_id_ + ": read ended: " + error.message());
        end(Ending::failed);
        return;
    }
    if (ws_->got_text()) {
        std::string text = beast::buffers_to_string(buffer_.data());
        // async_read appends to the buffer, so it is emptied before the next message, also after a
        // binary one.
        buffer_.consume(buffer_.size());
        if (!report(message_event(core_id_, text))) {
            end(Ending::stopped);
            return;
        }
    } else {
        buffer_.consume(buffer_.size());
    }
    read_next();
}

void SessionRun::write_next() {
    // The stream allows one write at a time. A call during a write may simply return, because
    // on_written calls again for the next text.
    if (phase_ != Phase::live || writing_)
        return;
    writing_ = link_.take();
    if (!writing_)
        return;
    write_timer_.expires_after(WRITE_LIMIT);
    write_timer_.async_wait([this](const beast::error_code& error) {
        if (error || phase_ != Phase::live)
            return;
        logging::warn("dhd", core_id_ + ": the DHD core took no data for " +
                                 std::to_string(WRITE_LIMIT.count()) + " s; closing");
        // writing_ is still set here, so end closes the socket at once without a closing
        // handshake.
        end(Ending::failed);
    });
    ws_->async_write(asio::buffer(*writing_),
                     [this](const beast::error_code& error, std::size_t) { on_written(error); });
}

void SessionRun::on_written(const beast::error_code& error) {
    write_timer_.cancel();
    writing_.reset();
    if (phase_ != Phase::live)
        return;
    if (error) {
        logging::debug("dhd", core_id_ + ": write failed: " + error.message());
        end(Ending::failed);
        return;
    }
    write_next();
}

void SessionRun::on_wake() {
    if (link_.stop_requested()) {
        if (phase_ == Phase::connecting) {
            phase_ = Phase::ended;
            cancel_attempt();
        } else {
            // Has no effect when the session has already ended, so repeated wakes do no harm.
            end(Ending::stopped);
        }
        return;
    }
    write_next();
}

void SessionRun::end(Ending ending) {
    if (phase_ != Phase::live)
        return;
    // Set before closing, so the pending read's error cannot turn a stop into a failure.
    phase_ = Phase::ended;
    ending_ = ending;
    write_timer_.cancel();
    // A close frame cannot follow a write still in progress; nor is there one to send on a
    // connection the DHD core has already closed.
    if (writing_ || !ws_->is_open()) {
        close_socket();
        return;
    }
    close_timer_.expires_after(CLOSE_LIMIT);
    // If the peer does not answer, closing the socket makes async_close complete; if it does, that
    // handler cancels this timer. Either way no work remains and io_.run can return.
    close_timer_.async_wait([this](const beast::error_code& error) {
        if (!error)
            close_socket();
    });
    ws_->async_close(websocket::close_reason{}, [this](const beast::error_code&) {
        close_timer_.cancel();
        close_socket();
    });
}

void SessionRun::close_socket() {
    // There is no stream until the first lookup has succeeded. Closing a second time is harmless.
    if (ws_)
        beast::get_lowest_layer(*ws_).close();
}

}  // namespace

void run(const std::string& core_id, const std::string& addr, const bridge::AppHandlePtr& app,
         const std::shared_ptr<SessionLink>& link) {
    SessionRun(core_id, addr, app, *link).run();
}

}  // namespace dhd
