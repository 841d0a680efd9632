/*
 * Plays both sides a client session needs: a clock whose time the test hands out in steps, and a
 * byte stream whose far end answers within the call that sent the request. Bytes sent are unframed
 * and decoded into a Request; handle records it and puts the answer into inbox_ before send_bytes
 * returns, so the next receive finds it. A receive with nothing to read waits on the clock, which
 * is where the worker parks. The clock and the provider's session state have separate mutexes.
 */
#include "fake_provider.h"

#include <algorithm>
#include <chrono>

namespace emberplus::test {

std::int64_t FakeTime::now_ms() {
    std::lock_guard lock(mu_);
    return now_;
}

void FakeTime::pass(int milliseconds) {
    std::unique_lock lock(mu_);
    // The end is worked out from now_ on each turn. With now_ at 800 and the horizon at 1000,
    // pass(400) parks and leaves now_ at 800; once the horizon reaches 1200 it ends there. parks_
    // rises before the notify because run_until waits for that change.
    while (!released_ && now_ + milliseconds > horizon_) {
        ++parks_;
        cv_.notify_all();
        cv_.wait(lock);
    }
    now_ += milliseconds;
}

bool FakeTime::wait(int milliseconds, const std::function<bool()>& woken) {
    std::unique_lock lock(mu_);
    // Fixed once, since now_ moves while parked: wait(400) from 800 still ends at 1200 after now_
    // has climbed to a horizon of 1000.
    const std::int64_t until = now_ + milliseconds;
    while (!released_ && until > horizon_) {
        // Runs with mu_ held, so woken must not call back into this clock. A wait that fits within
        // the horizon does not ask it at all.
        if (woken()) {
            return false;
        }
        // The max keeps time from running backwards if the horizon lies behind now_.
        now_ = std::max(now_, horizon_);
        ++parks_;
        cv_.notify_all();
        cv_.wait(lock);
    }
    now_ = until;
    return true;
}

bool FakeTime::run_until(std::int64_t horizon_ms) {
    std::unique_lock lock(mu_);
    horizon_ = horizon_ms;
    // Read under the lock that moved the horizon, so no park can slip in between unseen. A parked
    // worker that needs still more time wakes, parks again and raises the count. False means
    // nobody parked within 30 real seconds, as happens after release.
    const std::uint64_t parks = parks_;
    cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return parks_ != parks; });
}

void FakeTime::release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
}

// The decoder's callback keeps this pointer, so the connection must stay at one address.
FakeConnection::FakeConnection(FakeProvider& provider, int number)
    : provider_(provider),
      number_(number),
      decoder_([this](std::span<const std::uint8_t> p) { on_packet(p); }) {}

std::size_t FakeConnection::send_bytes(const std::uint8_t* data, std::size_t length) {
    {
        // The lock ends before the feed, because feeding runs on_packet and then handle, which
        // takes the same non-recursive mutex.
        std::lock_guard lock(provider_.mu_);
        if (provider_.closed_) {
            throw net::NetException("send failed");
        }
    }
    decoder_.feed(std::span<const std::uint8_t>(data, length));
    return length;
}

std::size_t FakeConnection::receive_bytes(std::uint8_t* buffer, std::size_t size) {
    {
        std::lock_guard lock(provider_.mu_);
        // Queued bytes go out before the closed check; 0 tells the client that the stream has
        // ended.
        if (!provider_.inbox_.empty()) {
            const std::size_t n = std::min(size, provider_.inbox_.size());
            std::copy_n(provider_.inbox_.begin(), n, buffer);
            provider_.inbox_.erase(provider_.inbox_.begin(),
                                   provider_.inbox_.begin() + static_cast<std::ptrdiff_t>(n));
            return n;
        }
        if (provider_.closed_) {
            return 0;
        }
        ++provider_.empty_receives_;
    }
    (void)provider_.time_.wait(timeout_ms_, [this] { return wakeup_ != nullptr && wakeup_->signalled(); });
    // Time used up and a signalled wake-up both reach the client as a timeout, so the result of
    // wait is dropped.
    throw net::TimeoutException("receive timeout");
}

void FakeConnection::on_packet(std::span<const std::uint8_t> p) {
    if (p.size() < 4 || p[1] != s101::kMessageEmber) {
        return;
    }
    // For Glow packets p[6] counts further header bytes: with 2 there, the payload starts at 7 + 2
    // = 9. The min keeps subspan in range when that count points past the packet.
    if (p[2] == s101::kCommandKeepAliveRequest) {
        provider_.handle(*this, number_, {Request::Kind::KeepAlive, {}, {}, 0, number_});
    } else if (p[2] == s101::kCommandEmber && p.size() >= 7) {
        (void)reader_.feed(p.subspan(std::min<std::size_t>(p.size(), 7 + std::size_t{p[6]})));
        // One packet may complete several messages or none. The pop comes last because on_message
        // works on a reference to the front.
        while (!reader_.empty()) {
            on_message(reader_.front());
            reader_.pop_front();
        }
    }
}

void FakeConnection::on_message(const glow::Element& root) {
    for (const glow::Element& e : root.children) {
        const std::int64_t type = e.type_number();
        if (type == glow::type::Command && e.number == glow::command::GetDirectory) {
            provider_.handle(*this, number_, {Request::Kind::GetDirectory, {}, {}, 0, number_});
        } else if (type == glow::type::QualifiedNode && e.path && !e.children.empty() &&
                   e.children[0].type_number() == glow::type::Command) {
            // Only the first child is looked at, and a command other than Subscribe counts as
            // GetDirectory.
            const auto kind = e.children[0].number == glow::command::Subscribe ? Request::Kind::Subscribe
                                                                               : Request::Kind::GetDirectory;
            provider_.handle(*this, number_, {kind, *e.path, {}, 0, number_});
        } else if (type == glow::type::QualifiedParameter && e.path && e.contents) {
            provider_.handle(*this, number_, {Request::Kind::Write, *e.path, e.contents->value, 0, number_});
        }
    }
}

ClientEnvironment FakeProvider::environment(std::shared_ptr<FakeTime> time) {
    ClientEnvironment env;
    env.clock = std::move(time);
    // The function holds this, so the provider must outlive the environment. The clock passed in
    // has to be the one behind time_, or request stamps and receive waits would follow a different
    // time.
    env.connect = [this](const net::SocketAddress& a) -> std::unique_ptr<net::ByteStream> {
        std::lock_guard lock(mu_);
        if (refuse) {
            throw net::NetException("connect " + a.host + ":" + std::to_string(a.port) + " failed");
        }
        // The inbox and closed flag belong to the provider, not to a connection, so a reconnect
        // starts them afresh. A refused attempt gets no number.
        inbox_.clear();
        closed_ = false;
        return std::make_unique<FakeConnection>(*this, ++connections_);
    };
    return env;
}

std::vector<Request> FakeProvider::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

int FakeProvider::connections() const {
    std::lock_guard lock(mu_);
    return connections_;
}

int FakeProvider::empty_receives() const {
    std::lock_guard lock(mu_);
    return empty_receives_;
}

glow::Value FakeProvider::value_at(const glow::Oid& path) const {
    if (path.empty()) {
        return {};
    }
    // Looks in the parent's answer: {0, 1, 0} is element 0 of directories[{0, 1}]. The caller
    // holds mu_.
    auto dir = directories.find(glow::Oid(path.begin(), path.end() - 1));
    if (dir == directories.end()) {
        return {};
    }
    for (const glow::Element& e : dir->second) {
        if (e.type_number() == glow::type::Parameter && e.number == path.back() && e.contents) {
            return e.contents->value;
        }
    }
    return {};
}

void FakeProvider::queue(const glow::Element& root) {
    const auto frame = s101::wrap_in_s101(glow::encode_glow(root));
    inbox_.insert(inbox_.end(), frame.begin(), frame.end());
}

void FakeProvider::handle(FakeConnection&, int connection, Request request) {
    // The stamp is taken before mu_, so the two mutexes are not held together.
    request.at_ms = time_.now_ms();
    request.connection = connection;
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    switch (request.kind) {
        case Request::Kind::KeepAlive:
            if (answer_keep_alive) {
                const auto frame = s101::keep_alive_frame(s101::kCommandKeepAliveResponse);
                inbox_.insert(inbox_.end(), frame.begin(), frame.end());
            }
            break;
        case Request::Kind::GetDirectory: {
            if (request.path.empty()) {
                if (answer_root) {
                    queue(glow::make_root(directories[{}]));
                }
                break;
            }
            if (silent.contains(request.path)) {
                break;
            }
            auto dir = directories.find(request.path);
            queue(glow::make_root({glow::make_qualified_node(
                request.path, std::nullopt,
                dir == directories.end() ? std::vector<glow::Element>{} : dir->second)}));
            break;
        }
        case Request::Kind::Subscribe:
            if (report_on_subscribe) {
                glow::Contents contents;
                contents.value = value_at(request.path);
                queue(glow::make_root({glow::make_qualified_parameter(request.path, contents)}));
            }
            break;
        case Request::Kind::Write: {
            glow::Contents contents;
            // The write is echoed but not stored in directories, so a later Subscribe still
            // reports the old value.
            contents.value = request.value;
            queue(glow::make_root({glow::make_qualified_parameter(request.path, contents)}));
            break;
        }
    }
    // Runs with mu_ held, so dies_after must not call requests() or the counters. Clearing the
    // inbox also discards the answer just queued: the request is on record, but the client reads
    // end of stream.
    if (dies_after && dies_after(request)) {
        closed_ = true;
        inbox_.clear();
    }
}

void add_console(FakeProvider& provider) {
    auto parameter = [](const char* id, glow::Value value) {
        glow::Contents c;
        c.identifier = id;
        c.value = std::move(value);
        return c;
    };
    // Built apart from the others because it also carries a range and an access value.
    glow::Contents fader = parameter("fader", std::int64_t{-2000});
    fader.minimum = std::int64_t{-10000};
    fader.maximum = std::int64_t{1000};
    fader.access = 3;
    provider.directories[{}] = {glow::make_node(0, "Console")};
    provider.directories[{0}] = {glow::make_node(0, "identity"), glow::make_node(1, "Ch A")};
    provider.directories[{0, 0}] = {glow::make_parameter(0, parameter("company", std::string("Lawo GmbH")))};
    provider.directories[{0, 1}] = {glow::make_parameter(0, fader),
                                    glow::make_parameter(1, parameter("channel_on", false)),
                                    glow::make_parameter(2, parameter("label", std::string("Mic 1")))};
}

}  // namespace emberplus::test
