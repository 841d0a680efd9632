#pragma once
// A whole Ember+ session without sockets or real time: a fake clock that only moves when the
// worker waits, and a scripted provider behind the client's ByteStream seam. The worker parks
// when it would wait past the test's horizon, so the test reads a frozen, deterministic state; a
// wait the client's wake-up may end lets time run to the horizon, and a signal made while it is
// parked ends it there.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "emberplus/ember_client.h"
#include "emberplus/glow.h"
#include "emberplus/glow_tree.h"
#include "emberplus/s101.h"

namespace emberplus::test {

class FakeTime final : public Clock {
  public:
    std::int64_t now_ms() override;
    void sleep_ms(int milliseconds) override { pass(milliseconds); }
    // Moves time on by `milliseconds`, first waiting while that would go past the horizon.
    void pass(int milliseconds);
    // Like pass, but runs time up to the horizon while parked and gives up there once `woken`
    // holds (checked whenever the test moves the horizon). True when the whole time passed.
    [[nodiscard]] bool wait(int milliseconds, const std::function<bool()>& woken);
    // Lets time run up to `horizon_ms` and waits until the worker needs more than that.
    [[nodiscard]] bool run_until(std::int64_t horizon_ms);
    // No horizon any more (to let a stopping worker run out).
    void release();

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::int64_t now_ = 0;
    std::int64_t horizon_ = 0;
    std::uint64_t parks_ = 0;
    bool released_ = false;
};

struct Request {
    enum class Kind { KeepAlive, GetDirectory, Subscribe, Write };
    Kind kind;
    glow::Oid path;      // empty for the root GetDirectory and keep-alives
    glow::Value value;   // for writes
    std::int64_t at_ms;  // fake time
    int connection;      // 1 for the first connection
};

class FakeProvider;

class FakeConnection final : public net::ByteStream {
  public:
    FakeConnection(FakeProvider& provider, int number);
    std::size_t send_bytes(const std::uint8_t* data, std::size_t length) override;
    std::size_t receive_bytes(std::uint8_t* buffer, std::size_t size) override;
    void set_receive_timeout(int milliseconds) override { timeout_ms_ = milliseconds; }
    void set_wakeup(const net::Wakeup* wakeup) override { wakeup_ = wakeup; }

  private:
    void on_packet(std::span<const std::uint8_t> packet);
    void on_message(const glow::Element& root);

    FakeProvider& provider_;
    int number_;
    int timeout_ms_ = 0;
    const net::Wakeup* wakeup_ = nullptr;
    s101::S101Decoder decoder_;
    glow::CapturingDomReader reader_;
};

// Answers from a fixed tree: `directories` maps a node path to the elements of its answer (the
// root's under the empty path); a node without an entry answers as an empty directory.
class FakeProvider {
  public:
    explicit FakeProvider(FakeTime& time) : time_(time) {}

    std::map<glow::Oid, std::vector<glow::Element>> directories;
    std::set<glow::Oid> silent;  // GetDirectory at these paths is never answered
    bool answer_root = true;
    bool answer_keep_alive = true;
    bool report_on_subscribe = true;  // the current value follows a Subscribe
    bool refuse = false;              // connecting fails
    // Decides, for every request, whether the provider drops the connection right after it.
    std::function<bool(const Request&)> dies_after;

    [[nodiscard]] ClientEnvironment environment(std::shared_ptr<FakeTime> time);
    [[nodiscard]] std::vector<Request> requests() const;
    [[nodiscard]] int connections() const;
    // Receives that found nothing to read and waited (the worker's wake-ups without data).
    [[nodiscard]] int empty_receives() const;

  private:
    friend class FakeConnection;
    void handle(FakeConnection& from, int connection, Request request);
    void queue(const glow::Element& root);
    [[nodiscard]] glow::Value value_at(const glow::Oid& path) const;

    FakeTime& time_;
    mutable std::mutex mu_;
    std::vector<Request> requests_;
    std::deque<std::uint8_t> inbox_;  // bytes on their way to the client
    bool closed_ = false;
    int connections_ = 0;
    int empty_receives_ = 0;
};

// The small console most sessions use: Console / identity (company "Lawo GmbH") and one channel
// "Ch A" with fader (integer, -2000), channel_on (false) and label ("Mic 1").
void add_console(FakeProvider& provider);

}  // namespace emberplus::test
