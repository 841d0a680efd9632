// Test-only stand-in for the window shell, for browser tests: the same command table and modules
// behind an HTTP server on 127.0.0.1 that serves the embedded documents, and a WebSocket that
// carries commands and events.  The WebSocket takes only the per-run token it printed and only
// the page's own origin.  One thread runs the server, as the main thread runs the real shell.
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/context.h"
#include "app/documents.h"
#include "app/frame_policy.h"
#include "bridge/command_table.h"
#include "bridge/event_batch.h"
#include "bridge/page_request.h"
#include "bridge/task_runtime.h"
#include "commands.h"
#include "setup.h"
#include "startup_guard.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view MAIN_PAGE_KEY = "/index.html";

class Server;

// One page's WebSocket. Pending handlers hold a shared pointer to it, and so does the server's set
// once the handshake is done; when both let go, the socket closes. Its members have no lock, so
// they belong to the server's thread.
class BridgeSocket : public std::enable_shared_from_this<BridgeSocket> {
  public:
    BridgeSocket(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}

    void accept(http::request<http::string_body> request);
    void send(std::string text);

  private:
    void read();
    void on_message(const std::string& text);
    void write_next();

    websocket::stream<tcp::socket> stream_;
    Server& server_;
    beast::flat_buffer buffer_;
    // The front element is the message being written and stays in place until that write ends,
    // because the write refers to its bytes. Appending to a deque does not move it.
    std::deque<std::string> outgoing_;
};

class Server : public bridge::AppHandle, public std::enable_shared_from_this<Server> {
  public:
    // Port 0 lets the system choose a free port; port() and origin() read the chosen one back from
    // the acceptor.
    Server(asio::io_context& io, std::string token) : io_(io), acceptor_(io), token_(std::move(token)) {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    const std::string& token() const { return token_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
    asio::io_context& io() { return io_; }
    bridge::TaskRuntime& runtime() { return runtime_; }

    // Starts itself again after each result, failed or not, so one accept is always pending. It
    // needs shared_from_this and therefore cannot be called from the constructor.
    void start_accepting() {
        acceptor_.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
            if (!error)
                self->serve(std::move(socket));
            self->start_accepting();
        });
    }

    void add(const std::shared_ptr<BridgeSocket>& socket) { sockets_.insert(socket); }
    void remove(const std::shared_ptr<BridgeSocket>& socket) { sockets_.erase(socket); }

    // As in the window: events go out together, one socket message at most once a display frame,
    // the first of a batch arming the delivery.
    void emit(std::string_view event, std::string payload) override {
        // A delay comes back only when this event opens a new batch. Later events join that batch
        // and need no timer of their own.
        const auto delay = events_.add(event, std::move(payload));
        if (!delay)
            return;
        // The handler holds the timer as well: destroying a timer cancels its wait, and this
        // pointer goes away when emit returns.
        auto timer = std::make_shared<asio::steady_timer>(io_, *delay);
        timer->async_wait(
            [self = shared_from_this(), timer](beast::error_code) { self->hand_over(self->events_.take()); });
    }

    bridge::EventBatch& events() { return events_; }
    std::optional<std::string> show_main_window() override { return std::nullopt; }
    void bring_main_window_back(std::string_view) override {}
    void request_exit(int code) override {
        // Posting lets the caller return first and runs the exit hook on the server's thread.
        // _exit flushes no stdio buffers, hence the two explicit flushes.
        asio::post(io_, [code] {
            setup::run_exit_hook();
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(code);
        });
    }

    // On the server's thread: one message {"events": [[name, payload], ...]} to every page.
    void hand_over(const std::vector<bridge::PageEvent>& events) {
        if (events.empty())
            return;
        const std::string text = "{\"events\":" + bridge::batch_json(events) + "}";
        // send only starts writes, and Asio does not run a completion handler inside the call that
        // starts the operation. Sockets are removed only from such handlers, so the set does not
        // change during this loop.
        for (const auto& socket : sockets_)
            socket->send(text);
    }

  private:
    void serve(tcp::socket socket);

    asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::string token_;
    bridge::TaskRuntime runtime_;
    // Sockets that finished the handshake. A failing read and a failing write both remove the
    // socket; erasing it a second time does nothing.
    std::set<std::shared_ptr<BridgeSocket>> sockets_;
    bridge::EventBatch events_;
};

// One HTTP connection, going round read, handle and respond while the client keeps it alive. Only
// the pending handler owns the session, so a step that starts no further operation ends it and
// closes the socket.
struct HttpSession : std::enable_shared_from_this<HttpSession> {
    HttpSession(tcp::socket s, Server& server) : socket(std::move(s)), server(server) {}

    void read() {
        // Clears the previous request so that its fields and body do not mix with the next one.
        // The buffer is kept, as it may already hold the first bytes of that next request.
        request = {};
        http::async_read(socket, buffer, request,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             if (!error)
                                 self->handle();
                         });
    }

    void handle() {
        const std::string target(request.target());
        if (websocket::is_upgrade(request)) {
            // The whole target is compared, so an extra query parameter is refused too.
            const bool token_ok = target == "/bridge?token=" + server.token();
            const auto origin = request.find(http::field::origin);
            const bool origin_ok = origin == request.end() || origin->value() == server.origin();
            if (token_ok && origin_ok) {
                // The connection moves to the BridgeSocket. This session must not read or respond
                // afterwards and ends with the return below.
                auto bridge_socket = std::make_shared<BridgeSocket>(std::move(socket), server);
                bridge_socket->accept(std::move(request));
                return;
            }
            respond(http::status::forbidden, "text/plain", "refused");
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            respond(http::status::method_not_allowed, "text/plain", "GET only");
            return;
        }
        // "/index.html?bridge=abc" is looked up as "/index.html"; with neither mark in the target,
        // npos keeps all of it.
        const std::string path = target.substr(0, target.find_first_of("?#"));
        app::ServedDocument document = app::serve_document(path);
        // Every document but the page in the sandbox the window's own scheme gives it.
        respond(http::status::ok, document.content_type, std::move(document.body),
                app::document_policy(document.key, MAIN_PAGE_KEY));
    }

    void respond(http::status status, const std::string& type, std::string body,
                 std::string_view policy = {}) {
        // The write works on this object until it completes, so the handler shares its ownership.
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::content_type, type);
        if (!policy.empty())
            response->set("Content-Security-Policy", policy);
        response->set(http::field::cache_control, "no-store");
        response->keep_alive(request.keep_alive());
        response->body() = std::move(body);
        // Sets Content-Length from the body, so it has to come after the body is in place.
        response->prepare_payload();
        http::async_write(socket, *response,
                          [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                              if (!error && response->keep_alive())
                                  self->read();
                          });
    }

    tcp::socket socket;
    Server& server;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
};

void Server::serve(tcp::socket socket) {
    // An event that follows a command's answer would otherwise wait for the page's delayed
    // acknowledgement of the answer (tens of milliseconds), a timing the real window never shows.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(std::move(socket), *this)->read();
}

void BridgeSocket::accept(http::request<http::string_body> request) {
    stream_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (error)
            return;
        // Joining only after the handshake keeps hand_over from writing events to a socket that
        // cannot take messages yet.
        self->server_.add(self);
        self->read();
    });
}

void BridgeSocket::read() {
    stream_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) {
            self->server_.remove(self);
            return;
        }
        // The text is copied out before the buffer is emptied for the next message. The next read
        // starts after on_message, so messages are dispatched in the order they arrive.
        const std::string text = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        self->on_message(text);
        self->read();
    });
}

void BridgeSocket::on_message(const std::string& text) {
    std::optional<bridge::PageRequest> parsed = bridge::parse_page_request(text);
    // An answer is matched to its command by id, so a message without one is dropped unanswered.
    if (!parsed || !parsed->id)
        return;
    bridge::Request request{std::move(parsed->name), std::move(parsed->payload), nullptr};
    asio::io_context& io = server_.io();
    Server& server = server_;
    // The first callback posts jobs to the server's thread, the second delivers waiting events and
    // the last sends the answer. sockets_ and outgoing_ have no lock and rely on being used on
    // that one thread.
    request.respond = bridge::answer_after_events(
        server.events(), [&io](std::function<void()> job) { asio::post(io, std::move(job)); },
        [&server](const std::vector<bridge::PageEvent>& events) { server.hand_over(events); },
        [weak = weak_from_this(), id = std::move(*parsed->id)](bridge::Outcome outcome) {
            // The page gets {"id": 7, "ok": value} on success and {"id": 7, "err": error} on
            // failure, never both.
            nlohmann::ordered_json answer = {{"id", id}};
            if (outcome.ok) {
                answer["ok"] = std::move(outcome.value);
            } else {
                answer["err"] = std::move(outcome.error);
            }
            // A page that has gone simply gets no answer, because the running command holds only a
            // weak pointer. The replace handler turns invalid UTF-8 into U+FFFD where dump would
            // otherwise throw.
            if (auto self = weak.lock())
                self->send(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        });
    bridge::dispatch_or_refuse(commands::table(), std::move(request), server_.shared_from_this(),
                               server_.runtime());
}

// A WebSocket stream allows one write at a time. A size of 1 after the push means nothing was in
// flight, so the write starts here; with 2 or more, the running write's handler takes the next
// message.
void BridgeSocket::send(std::string text) {
    outgoing_.push_back(std::move(text));
    if (outgoing_.size() == 1)
        write_next();
}

void BridgeSocket::write_next() {
    stream_.text(true);
    stream_.async_write(asio::buffer(outgoing_.front()),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (error) {
                                // The failed message stays at the front, so the queue never gets
                                // back to size 1 and a later send starts no write.
                                self->server_.remove(self);
                                return;
                            }
                            self->outgoing_.pop_front();
                            if (!self->outgoing_.empty())
                                self->write_next();
                        });
}

}  // namespace

int main() {
    try {
        (void)app::build_context();
        asio::io_context io;
        auto server = std::make_shared<Server>(io, bridge::random_token());
        // This only registers the accept. Handlers run inside io.run(), so the setup hook has
        // finished before the first command is served.
        server->start_accepting();
        // This server's show_main_window does not touch the flag, so it is set directly.
        startup_guard::MAIN_SHOWN = true;
        setup::run_setup_hook(server);
        // std::endl flushes, so a process reading through a pipe sees the line at once. The port
        // has been listening since the constructor, so a client may connect from here on.
        std::cout << "READY " << server->origin() << "/?bridge=" << server->token() << std::endl;
        // The pending accept keeps run() from running out of work; the normal end is the _exit in
        // request_exit. An exception from a handler leaves run() and ends in the catch below.
        io.run();
    } catch (const std::exception& error) {
        std::cerr << "test bridge: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
