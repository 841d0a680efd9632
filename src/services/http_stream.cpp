/*
 * Opens a TCP connection with bounded waits and hands it out as a Stream, either plain or wrapped
 * in a verified TLS session. connect() first gets a blocking socket with send and receive timeouts
 * from open_connection, then gives it to PlainStream or to secure(), which performs the handshake
 * and builds a TlsStream. OpenSSL reaches the socket through a custom BIO that only borrows the
 * descriptor; Socket remains its owner. Expired timeouts travel as errno values and BIO retry
 * flags until the stream's read turns them into timed_out.
 */
#include "services/http_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace services::http {
namespace {

// Sole owner of a descriptor; copying is disabled because two owners would close the same number
// twice.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_;
};

// A blocking socket whose receive or send timeout expires reports EAGAIN or EWOULDBLOCK.
bool is_timeout(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT;
}

// 2500 ms becomes 2 s and 500000 µs. A result of zero would switch the socket timeout off.
timeval to_timeval(std::chrono::milliseconds duration) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(duration.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((duration.count() % 1000) * 1000);
    return value;
}

// Connects to the first address the resolver returns. The socket starts non-blocking so that poll
// can bound the connect, and is made blocking again before it is handed out.
std::unique_ptr<Socket> open_connection(const Target& target, std::chrono::milliseconds read_timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(target.port);
    if (::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return nullptr;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    auto socket = std::make_unique<Socket>(
        ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol));
    if (socket->fd() < 0)
        return nullptr;
    if (::connect(socket->fd(), found->ai_addr, found->ai_addrlen) != 0) {
        if (errno != EINPROGRESS)
            return nullptr;
        pollfd wait{socket->fd(), POLLOUT, 0};
        // 0 means the time is up and -1 that poll failed; both give up.
        if (::poll(&wait, 1, static_cast<int>(CONNECT_AND_WRITE_TIMEOUT.count())) != 1)
            return nullptr;
        // A failed connect also makes the socket writable, so the outcome has to be read from
        // SO_ERROR.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket->fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return nullptr;
    }
    // The timeouts set below act on blocking calls only; left non-blocking, a read with no data
    // waiting would return at once and pass for an expired one.
    const int flags = ::fcntl(socket->fd(), F_GETFL);
    if (flags < 0 || ::fcntl(socket->fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return nullptr;
    const timeval receive = to_timeval(read_timeout);
    const timeval send = to_timeval(CONNECT_AND_WRITE_TIMEOUT);
    (void)::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    (void)::setsockopt(socket->fd(), SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
    return socket;
}

// Writes with MSG_NOSIGNAL so that a peer that has gone away is an error, never a signal.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        // The kernel may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

class PlainStream final : public Stream {
  public:
    explicit PlainStream(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

    ReadResult read(std::span<char> into) override {
        for (;;) {
            const ssize_t got = ::recv(socket_->fd(), into.data(), into.size(), 0);
            if (got > 0)
                return {ReadStatus::data, static_cast<std::size_t>(got)};
            if (got == 0)
                return {ReadStatus::closed, 0};
            // A signal is no failure: the read starts again, with its full timeout.
            if (errno == EINTR)
                continue;
            return {is_timeout(errno) ? ReadStatus::timed_out : ReadStatus::failed, 0};
        }
    }

    bool write_all(std::string_view bytes) override { return send_all(socket_->fd(), bytes); }

  private:
    std::unique_ptr<Socket> socket_;
};

// A socket BIO of our own: OpenSSL's writes with write(2), which raises SIGPIPE on a closed peer.
// Its descriptor is kept in the BIO's data; its controls are those of OpenSSL's socket BIO that a
// TLS session over a stream socket asks for.
int bio_descriptor(BIO* bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int bio_write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(bio_descriptor(bio), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    // The retry flag lets OpenSSL tell an interrupted or expired call from a broken connection.
    if (sent < 0 && (errno == EINTR || is_timeout(errno)))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int bio_read(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::recv(bio_descriptor(bio), data, static_cast<std::size_t>(length), 0);
    // With this flag SSL_get_error answers SSL_ERROR_WANT_READ, which TlsStream::read reports as
    // timed_out.
    if (got < 0 && (errno == EINTR || is_timeout(errno)))
        BIO_set_retry_read(bio);
    // SSL_OP_IGNORE_UNEXPECTED_EOF depends on this flag: without it, a close that lacks
    // close_notify would not be recognised as the end of the data.
    if (got == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);  // what BIO_eof reports, as the system socket BIO does
    return static_cast<int>(got);
}

int bio_puts(BIO* bio, const char* text) {
    return bio_write(bio, text, static_cast<int>(std::char_traits<char>::length(text)));
}

int bio_create(BIO* bio) {
    BIO_set_data(bio, nullptr);
    // Stays uninitialised until BIO_C_SET_FD supplies a descriptor, so destroying it before that
    // closes nothing.
    BIO_set_init(bio, 0);
    return 1;
}

int bio_destroy(BIO* bio) {
    if (bio == nullptr)
        return 0;
    // Closes only a descriptor the BIO was told to own. secure() passes BIO_NOCLOSE, which leaves
    // the closing to Socket.
    if (BIO_get_init(bio) != 0 && BIO_get_shutdown(bio) != 0)
        ::close(bio_descriptor(bio));
    BIO_set_init(bio, 0);
    return 1;
}

long bio_ctrl(BIO* bio, int command, long number, void* pointer) {
    switch (command) {
        case BIO_C_SET_FD:
            // Releases a descriptor set earlier, under its own close flag, before the new one
            // replaces it.
            bio_destroy(bio);
            BIO_set_data(bio,
                         reinterpret_cast<void*>(static_cast<std::intptr_t>(*static_cast<int*>(pointer))));
            BIO_set_shutdown(bio, static_cast<int>(number));
            BIO_set_init(bio, 1);
            return 1;
        case BIO_C_GET_FD:
            if (BIO_get_init(bio) == 0)
                return -1;
            if (pointer != nullptr)
                *static_cast<int*>(pointer) = bio_descriptor(bio);
            return bio_descriptor(bio);
        case BIO_CTRL_GET_CLOSE:
            return BIO_get_shutdown(bio);
        case BIO_CTRL_SET_CLOSE:
            BIO_set_shutdown(bio, static_cast<int>(number));
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        case BIO_CTRL_DUP:
        // Nothing is buffered here, but the answer must be success: OpenSSL flushes during the
        // handshake and treats 0 as a failure.
        case BIO_CTRL_FLUSH:
            return 1;
        default:
            return 0;
    }
}

const BIO_METHOD* nosignal_socket_method() {
    // Built once, on first use, and shared by all sessions; initialisation of a local static is
    // thread-safe.
    static BIO_METHOD* method = [] {
        // The descriptor bit marks the BIO as one that has a file descriptor, which is how OpenSSL
        // looks it up.
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                        "tavilorne socket");
        if (made == nullptr)
            return made;
        BIO_meth_set_write(made, bio_write);
        BIO_meth_set_read(made, bio_read);
        BIO_meth_set_puts(made, bio_puts);
        BIO_meth_set_ctrl(made, bio_ctrl);
        BIO_meth_set_create(made, bio_create);
        BIO_meth_set_destroy(made, bio_destroy);
        return made;
    }();
    return method;
}

struct TlsFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(SSL* session) const { SSL_free(session); }
};

bool is_ip_literal(const std::string& host) {
    // Large enough for either address form; only the verdict of the parse is used.
    in6_addr scratch{};
    return ::inet_pton(AF_INET, host.c_str(), &scratch) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
}

// Keeps socket, context and session together for the life of the connection. After any failed or
// expired call the session counts as unhealthy and is dropped without a close_notify.
class TlsStream final : public Stream {
  public:
    TlsStream(std::unique_ptr<Socket> socket, std::unique_ptr<SSL_CTX, TlsFree> context,
              std::unique_ptr<SSL, TlsFree> session)
        : socket_(std::move(socket)), context_(std::move(context)), session_(std::move(session)) {}

    ~TlsStream() override {
        // A polite close after a clean session; the socket closes after it either way.
        if (healthy_)
            (void)SSL_shutdown(session_.get());
        // The error queue belongs to the thread, so leftovers could distort the next SSL_get_error
        // of another session.
        ERR_clear_error();
    }

    ReadResult read(std::span<char> into) override {
        std::size_t got = 0;
        ERR_clear_error();
        // Cleared so that an old EAGAIN is not mistaken for a timeout of this read.
        errno = 0;
        if (SSL_read_ex(session_.get(), into.data(), into.size(), &got) == 1)
            return {ReadStatus::data, got};
        const int error = SSL_get_error(session_.get(), 0);
        if (error == SSL_ERROR_ZERO_RETURN)
            return {ReadStatus::closed, 0};
        healthy_ = false;
        if (error == SSL_ERROR_WANT_READ || (error == SSL_ERROR_SYSCALL && is_timeout(errno)))
            return {ReadStatus::timed_out, 0};
        return {ReadStatus::failed, 0};
    }

    bool write_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            std::size_t written = 0;
            ERR_clear_error();
            // An expired send also ends here; the caller learns only that not everything was
            // written.
            if (SSL_write_ex(session_.get(), bytes.data(), bytes.size(), &written) != 1) {
                healthy_ = false;
                return false;
            }
            bytes.remove_prefix(written);
        }
        return true;
    }

  private:
    // Members are destroyed in reverse order: session, then context, then the socket whose
    // descriptor the session's BIO still uses.
    std::unique_ptr<Socket> socket_;
    std::unique_ptr<SSL_CTX, TlsFree> context_;
    std::unique_ptr<SSL, TlsFree> session_;
    bool healthy_ = true;
};

// Trust store, verification and expected host must all be set before SSL_connect, since the
// handshake applies them. Each early return closes the socket through its owner.
std::unique_ptr<Stream> secure(std::unique_ptr<Socket> socket, const std::string& host) {
    std::unique_ptr<SSL_CTX, TlsFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_set_default_verify_paths(context.get()) != 1 ||
        SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1)
        return nullptr;
    // Makes the handshake fail on a bad certificate; a client context does not verify by default.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // HTTP/1.0 ends a body by closing; many servers skip close_notify, and the callers verify
    // what they need (the update image by its digest).
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    std::unique_ptr<SSL, TlsFree> session(SSL_new(context.get()));
    if (!session)
        return nullptr;
    // An address is compared with the certificate's IP entries and sent without SNI, which carries
    // only host names.
    if (is_ip_literal(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session.get()), host.c_str()) != 1)
            return nullptr;
    } else {
        // Refuses patterns such as "w*.example.com"; "*.example.com" still matches.
        SSL_set_hostflags(session.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(session.get(), host.c_str()) != 1 ||
            SSL_set_tlsext_host_name(session.get(), host.c_str()) != 1)
            return nullptr;
    }
    BIO* bio = BIO_new(nosignal_socket_method());
    if (bio == nullptr)
        return nullptr;
    BIO_set_fd(bio, socket->fd(), BIO_NOCLOSE);
    // The session takes over the BIO; passing the same one for reading and writing uses up a
    // single reference, so it is not freed here.
    SSL_set_bio(session.get(), bio, bio);
    ERR_clear_error();
    if (SSL_connect(session.get()) != 1 || SSL_get_verify_result(session.get()) != X509_V_OK) {
        ERR_clear_error();
        return nullptr;
    }
    // Moving the pointer leaves the descriptor number unchanged, so the copy in the BIO stays
    // valid.
    return std::make_unique<TlsStream>(std::move(socket), std::move(context), std::move(session));
}

}  // namespace

std::unique_ptr<Stream> connect(const Target& target, std::chrono::milliseconds read_timeout) {
    auto socket = open_connection(target, read_timeout);
    if (!socket)
        return nullptr;
    if (!target.secure)
        return std::make_unique<PlainStream>(std::move(socket));
    // The host serves twice: for the lookup above and as the name the certificate must carry.
    return secure(std::move(socket), target.host);
}

}  // namespace services::http
