/*
 * Runs a client's worker thread: connect, discover the provider's tree, subscribe, follow changes
 * and send queued writes, then pause and connect again until stopped. The loop at the end runs one
 * phase at a time on the current Attempt, asks transition() what follows, and lets the Attempt
 * carry out the ending before moving on. Phases share the Session and the subscription list, so
 * their order matters. Decoded roots wait in the session's reader; from the Subscribe phase on,
 * RootTurn hands them out one at a time and their parameters update the client's channels.
 */
#include <set>

#include "channel_log.h"
#include "emberplus/ember_mapping.h"
#include "emberplus/glow_commands.h"
#include "emberplus/s101.h"
#include "phases.h"
#include "session.h"
#include "steady_wait.h"

namespace emberplus {

using detail::Session;
using glow::Oid;

namespace {

// One turn of the root rule: drop the root handled last turn, pump, and hand over the front root.
struct RootTurn {
    Session& s;
    // True while the root handed out by the last turn is still at the front of the reader.
    bool holding = false;

    // Returns false when the connection is lost (error text in `error`).
    bool turn(int timeout_ms, std::string& error, const glow::Element*& root) {
        // The caller reads the root through a pointer into the reader, so it can be removed only
        // when the next turn begins. A root pointer must not be kept beyond that.
        if (holding && !s.reader.empty()) {
            s.reader.pop_front();
        }
        holding = false;
        root = nullptr;
        // A root that came with the last read is handled now, not after the next wait.
        const bool signalled = s.pump->pump_once(s.reader.empty() ? timeout_ms : 0, &error);
        // A signal from the pump counts as a loss only once the reader is empty. If the connection
        // closes with two roots queued, both are still handed out, and a later turn reports the
        // loss.
        if (signalled && s.reader.empty()) {
            return false;
        }
        if (!s.reader.empty()) {
            root = &s.reader.front();
            holding = true;
        }
        return true;
    }
};

// One connection, from the connect to its ending. Each phase relies on what earlier ones left:
// connecting() creates the socket and pump, root_request() leaves the first root in the reader,
// and discovery() fills the channels and subscriptions_. Running them out of order would use a
// null socket or an empty reader.
class Attempt {
  public:
    Attempt(EmberPlusClient& client, Clock& clock, const net::SocketAddress& target,
            const std::function<std::unique_ptr<net::ByteStream>(const net::SocketAddress&)>& connect)
        : client_(client), s_(client, clock, target), connect_(connect) {}

    // Runs one phase of the connection (never Pause or Ended).
    [[nodiscard]] detail::PhaseResult run(detail::Phase phase);
    // Closes, resets and reports as the connection's ending says.
    void end(detail::Ending ending);

  private:
    detail::PhaseResult connecting();
    detail::PhaseResult discovery();
    bool stopping() const { return client_.stop_requested(); }
    void report(bool connected, bool scanning, const std::string& error) {
        client_._notify_listener(connected, scanning, error);
    }
    bool open_keep_alive();
    bool root_request();
    bool subscribe(const std::vector<Oid>& paths);
    bool drain(const std::vector<Oid>& paths);
    void steady_state();
    std::vector<glow::DiscoveredParam> params_of(const glow::Element& root);

    EmberPlusClient& client_;
    Session s_;
    // A reference, so the callable must outlive the attempt; _run() passes the one in the client's
    // env_.
    const std::function<std::unique_ptr<net::ByteStream>(const net::SocketAddress&)>& connect_;
    // Set by connecting() when it fails and read by end() for ConnectFailed.
    std::string connect_error_;
    // Filled at the end of discovery(); subscribe() and drain() must work from the same list, or
    // drain() would wait for values never asked for.
    std::vector<Oid> subscriptions_;
};

std::vector<glow::DiscoveredParam> Attempt::params_of(const glow::Element& root) {
    std::vector<glow::DiscoveredParam> params;
    glow::collect_params(root, params, 0, {});
    return params;
}

// Fails only when the send throws a net::Exception. A provider that does not answer the keep-alive
// within about 500 ms is still asked for its root.
bool Attempt::open_keep_alive() {
    try {
        s_.send(s101::keep_alive_frame(s101::kCommandKeepAliveRequest));
    } catch (const net::Exception& e) {
        ember_log_safe(2, "EmberPlus KA send: " + e.display_text());
        return false;
    }
    // Starts the interval that keep_alive_check() measures; left at 0, the next check could send a
    // second request at once.
    s_.last_keep_alive_ms = s_.clock.now_ms();
    ember_log_safe(3, "EmberPlus: KA sent to " + s_.target.host);
    const std::int64_t started = s_.clock.now_ms();
    while (s_.clock.now_ms() - started < 500 && !stopping() && !s_.pump->keep_alive_seen()) {
        if (s_.pump->pump_once(100, nullptr) && s_.reader.empty()) {
            break;  // closed or failed; the root request will find out
        }
    }
    ember_log_safe(3, std::string("EmberPlus: KA drain done (") +
                          (s_.pump->keep_alive_seen() ? "handshake seen" : "ceiling reached") + ")");
    return true;
}

// Waits for the first root and leaves it at the front of the reader, where discovery() expects it.
bool Attempt::root_request() {
    ember_log_safe(3, "EmberPlus: sending GetDirectory@root to " + s_.target.host);
    bool sent = true;
    // Must come before the send, so that it cannot drop anything that arrives in answer to the
    // request.
    s_.reader.clear_root();
    try {
        s_.send(glow::build_root_get_directory());
    } catch (const std::exception&) {
        sent = false;
    }
    const std::int64_t started = s_.clock.now_ms();
    while (sent && s_.reader.empty()) {
        if (stopping()) {
            break;
        }
        // The time limit is tested after a pump of up to 250 ms, so the whole wait can reach about
        // 4250 ms.
        if (s_.pump->pump_once(250, nullptr) && s_.reader.empty()) {
            break;
        }
        if (!s_.reader.empty() || s_.clock.now_ms() - started > 4000) {
            break;
        }
        s_.keep_alive_check();
    }
    if (s_.reader.empty()) {
        ember_log_safe(2, "EmberPlus: no response to root GetDirectory from " + s_.target.host +
                              " (timeout or connection closed)");
        return false;
    }
    return true;
}

// Sends one Subscribe per path and applies the updates that arrive in the meantime. A
// net::Exception ends the phase; any other exception costs only the current turn, and the loop
// goes on with the next path.
bool Attempt::subscribe(const std::vector<Oid>& paths) {
    ember_log_safe(3, "EmberPlus: subscribing to " + std::to_string(paths.size()) + " parameters");
    // Each turn takes only what has already arrived: roots still go in between the sends, and the
    // Subscribes leave at the speed of the connection.
    RootTurn rule{s_};
    for (const Oid& path : paths) {
        // A stop leaves the loop but still returns true. drain() then skips its loop too, and
        // steady_state() returns at its first check, which gives the Stopped result that ends the
        // thread.
        if (stopping()) {
            break;
        }
        std::string error;
        const glow::Element* root = nullptr;
        try {
            if (!rule.turn(0, error, root)) {
                ember_log_safe(2, error.empty() ? "EmberPlus: connection closed by peer during subscribe"
                                                : "EmberPlus: socket error during subscribe: " + error);
                return false;
            }
            if (root != nullptr) {
                auto params = params_of(*root);
                client_.with_channels([&](auto& channels) {
                    for (const auto& p : params) {
                        apply_param_update(channels, p);
                    }
                    return 0;
                });
            }
            s_.send(glow::build_command_at(path, glow::command::Subscribe));
        } catch (const net::Exception& e) {
            ember_log_safe(2, "EmberPlus subscribe send: " + e.display_text());
            return false;
        } catch (const std::exception&) {
            ember_log_safe(2, "EmberPlus: skipping subscribe (decode error)");
        }
    }
    // The last root handed out is still queued. drain() starts with a new RootTurn that holds
    // nothing, so without this it would get the same root again.
    if (rule.holding && !s_.reader.empty()) {
        s_.reader.pop_front();
    }
    return true;
}

// Ends as soon as each subscribed OID has reported once, or after about a second. Missing values
// do not fail the phase; only a lost connection does.
bool Attempt::drain(const std::vector<Oid>& paths) {
    ember_log_safe(3, "EmberPlus: subscribe done, draining initial values...");
    // A set, so a path listed twice is waited for and counted once: three paths with two equal
    // give a count of 2.
    std::set<Oid> waiting(paths.begin(), paths.end());
    const std::size_t subscribed = waiting.size();
    RootTurn rule{s_};
    const std::int64_t started = s_.clock.now_ms();
    while (!waiting.empty() && !stopping() && s_.clock.now_ms() - started < 1000) {
        std::string error;
        const glow::Element* root = nullptr;
        if (!rule.turn(50, error, root)) {
            ember_log_safe(2, error.empty() ? "EmberPlus: connection closed by peer during drain"
                                            : "EmberPlus: socket error during drain: " + error);
            return false;
        }
        if (root == nullptr) {
            continue;
        }
        try {
            auto params = params_of(*root);
            client_.with_channels([&](auto& channels) {
                for (const auto& p : params) {
                    apply_param_update(channels, p);
                    // Being reported is enough, whether or not the value changed a channel.
                    // Erasing an OID that is not in the set does nothing.
                    waiting.erase(p.oid);
                }
                return 0;
            });
        } catch (const std::exception&) {
            // One undecodable root is skipped.
        }
    }
    if (rule.holding && !s_.reader.empty()) {
        s_.reader.pop_front();
    }
    ember_log_safe(3, "EmberPlus: drain done (" + std::to_string(waiting.size()) + " of " +
                          std::to_string(subscribed) + " OIDs never reported), entering steady-state");
    // One report for all the initial values; the updates applied in subscribe() and above were not
    // reported one by one.
    report(true, false, "");
    return true;
}

// Returns on a stop or a lost connection without saying which; run() decides by the stop flag.
void Attempt::steady_state() {
    bool changed = false;
    // Counts from the start of the phase because drain() has just reported; the first change is
    // held back until the window has passed.
    std::int64_t last_report = s_.clock.now_ms();
    RootTurn rule{s_};
    bool dead = false;
    // The wait below lasts until the provider sends, the next keep-alive or report falls due, or
    // the wake-up tells of a queued write or a stop. The wake-up is cleared before the flag and
    // the queue are read, so a signal that comes after them still ends the next wait.
    const net::Wakeup& wakeup = client_.wakeup();
    s_.socket->set_wakeup(&wakeup);
    while (true) {
        client_.clear_wakeup();
        if (stopping() || dead) {
            break;
        }
        for (const PendingFrame& frame : client_.take_pending()) {
            try {
                s_.send(frame.bytes);
            } catch (const net::Exception& e) {
                ember_log_safe(2, "EmberPlus send cmd: " + e.display_text());
                dead = true;
                break;
            }
        }
        if (dead) {
            break;
        }
        // Comes before the wait is computed, so that a keep-alive that has just been sent moves
        // the next deadline. In the other order an overdue one would only give a wait of 0.
        s_.keep_alive_check();
        const int wait_ms = detail::steady_wait_ms({.now_ms = s_.clock.now_ms(),
                                                    .last_keep_alive_ms = s_.last_keep_alive_ms,
                                                    .last_report_ms = last_report,
                                                    .change_waiting = changed,
                                                    .can_be_woken = wakeup.usable()});
        std::string error;
        const glow::Element* root = nullptr;
        if (!rule.turn(wait_ms, error, root)) {
            ember_log_safe(2, error.empty() ? "EmberPlus: connection closed by peer (steady-state)"
                                            : "EmberPlus: socket error in steady-state: " + error);
            // Does not leave at once: a change whose window has passed is still reported below,
            // and the check at the top of the loop then ends the phase.
            dead = true;
        }
        if (root != nullptr) {
            try {
                auto params = params_of(*root);
                const bool any = client_.with_channels([&](auto& channels) {
                    bool any_change = false;
                    for (const auto& p : params) {
                        // The update stands first in the expression on purpose. With any_change
                        // first, the short circuit would skip all updates after the first one that
                        // changed something.
                        any_change = apply_param_update(channels, p) || any_change;
                    }
                    return any_change;
                });
                changed = changed || any;
            } catch (const std::exception&) {
                // One undecodable root is skipped.
            }
        }
        // Joins changes that come close together into one report. A change 10 ms after the last
        // report leaves the flag set, the next wait is at most 30 ms, and the report then carries
        // whatever else has arrived.
        if (changed && s_.clock.now_ms() - last_report >= detail::kReportWindowMs) {
            report(true, false, "");
            changed = false;
            last_report = s_.clock.now_ms();
        }
    }
    // The socket outlives this phase until end() closes it, so the pointer to the client's wake-up
    // is taken back here.
    s_.socket->set_wakeup(nullptr);
}

detail::PhaseResult Attempt::connecting() {
    // Nothing has been opened or reported yet, so this stop has no ending to carry out.
    if (stopping()) {
        return detail::PhaseResult::Stopped;
    }
    // Writes queued before this connection are dropped rather than sent to a provider whose tree
    // has not been read yet.
    client_.discard_pending();
    report(false, true, "Connecting...");
    try {
        // A net::Exception becomes a connect failure with its own text. Anything else passes on to
        // _run(), which treats it as an internal error.
        s_.socket = connect_(s_.target);
    } catch (const net::Exception& e) {
        ember_log_safe(2, "EmberPlus connect " + s_.target.host + ": " + e.display_text());
        connect_error_ = e.display_text();
        return detail::PhaseResult::Failed;
    }
    ember_log_safe(3, "EmberPlus connected to " + s_.target.host + ":" + std::to_string(s_.target.port));
    report(false, true, "Scanning...");
    // Takes the socket by reference, so it can be made only after the connect has succeeded.
    s_.pump = std::make_unique<net::S101Pump>(s_.reader, *s_.socket, s_.clock);
    return detail::PhaseResult::Done;
}

// Needs a root at the front of the reader. Collects parameters and node names from it, walks the
// rest of the tree, then maps the result to channels and lists the OIDs to subscribe to.
detail::PhaseResult Attempt::discovery() {
    ember_log_safe(3, "EmberPlus: root GetDirectory response received");
    const glow::Element& first = s_.reader.front();
    ember_log_safe(4, "EmberPlus: --- root response tree dump ---");
    glow::dump_types(first, "", 0, [](const std::string& line) { ember_log_safe(4, line); });
    ember_log_safe(4, "EmberPlus: --- end dump ---");
    glow::collect_params(first, s_.params, 0, {});
    std::vector<Oid> first_level;
    glow::collect_nodes(first, first_level, &s_.node_ids, 0, {});
    ember_log_safe(3, "EmberPlus: root has " + std::to_string(first_level.size()) + " nodes, " +
                          std::to_string(s_.params.size()) + " params");
    // `first` refers to this root, so it is removed only after its last use.
    s_.reader.pop_front();

    const detail::WalkResult walk = detail::walk_tree(s_, std::move(first_level));
    const DeviceIdentity identity = detect_identity(s_.params, s_.node_ids);
    client_.set_identity(identity);
    ember_log_safe(3, "EmberPlus: device is " + identity.describe());
    ember_log_safe(3, "EmberPlus: discovery done -- " + std::to_string(s_.params.size()) + " total params, " +
                          std::to_string(walk.requests) + " GetDirectory requests, depth " +
                          std::to_string(walk.depth) + "/" + std::to_string(detail::kLevelLimit) + ", " +
                          std::to_string(walk.recovered) + " recovered on retry, " +
                          std::to_string(walk.lost) + " lost (subtree skipped)");
    // A stop also counts as Failed here. end() then leaves out the report, and the pause ends at
    // its first check. A walk cut short in either way never replaces the client's channels.
    if (walk.dead || stopping()) {
        return detail::PhaseResult::Failed;
    }

    auto channels = map_channels(s_.params, s_.node_ids, identity.vendor, lawo_on_key(), lawo_pfl_key());
    // Must come before the report and the subscription list below, since both take their channels
    // from the client.
    client_.replace_channels(channels);
    ember_log_safe(
        3, "EmberPlus discovered " + std::to_string(channels.size()) + " channels on " + s_.target.host);
    detail::log_channel_paths(channels, s_.params, s_.node_ids);
    report(true, false, "");

    subscriptions_ = client_.with_channels([](auto& list) {
        std::vector<Oid> out;
        for (const auto& c : list) {
            for (const Oid* oid : {&c.fader_oid, &c.on_oid, &c.pfl_oid, &c.label_oid}) {
                // An empty OID marks a parameter the channel does not have. A channel with only a
                // fader and a label adds two paths, not four.
                if (!oid->empty()) {
                    out.push_back(*oid);
                }
            }
        }
        return out;
    });
    return detail::PhaseResult::Done;
}

// Turns the outcome of each phase into a PhaseResult. Exceptions the phases do not handle pass
// through to _run().
detail::PhaseResult Attempt::run(detail::Phase phase) {
    using detail::Phase;
    using detail::PhaseResult;
    auto done_if = [](bool ok) { return ok ? PhaseResult::Done : PhaseResult::Failed; };
    switch (phase) {
        case Phase::Connecting:
            return connecting();
        case Phase::RootRequest:
            // The root request is skipped when the keep-alive could not be sent.
            return done_if(open_keep_alive() && root_request());
        case Phase::Discovery:
            return discovery();
        case Phase::Subscribe:
            return done_if(subscribe(subscriptions_));
        case Phase::Drain:
            return done_if(drain(subscriptions_));
        case Phase::Steady:
            steady_state();
            // A connection lost while a stop is pending counts as Stopped, so the thread ends
            // without the pause.
            return stopping() ? PhaseResult::Stopped : PhaseResult::Failed;
        case Phase::Pause:
        case Phase::Ended:
            break;
    }
    return PhaseResult::Done;
}

// Called after each phase, also the successful ones, whose ending is None and leaves the socket
// open. Where state is reset, that comes before the report, because the listener may read the
// client's identity while it runs.
void Attempt::end(detail::Ending ending) {
    using detail::Ending;
    switch (ending) {
        case Ending::None:
            return;
        case Ending::ConnectFailed:
            // The connect threw before a socket was stored, so there is nothing to close.
            report(false, false, connect_error_);
            return;
        case Ending::DiscoveryFailed:
            s_.socket.reset();
            if (!stopping()) {
                report(false, false, "Discovery failed");
            }
            return;
        case Ending::SubscribeFailed:
            s_.socket.reset();
            client_.reset_state();
            report(false, false, "Subscribe failed");
            return;
        case Ending::Disconnected:
            if (s_.socket) {
                s_.socket->shutdown();
            }
            s_.socket.reset();
            ember_log_safe(3, "EmberPlus disconnected from " + s_.target.host);
            client_.reset_state();
            report(false, false, "Disconnected");
            return;
        case Ending::InternalError:
            s_.socket.reset();
            ember_log_safe(2, "EmberPlus: worker exception — reconnecting");
            client_.reset_state();
            report(false, false, "Internal error");
            return;
    }
}

// Between two connections: 50 sleeps of 100 ms, the stop flag checked before each.
detail::PhaseResult pause(const EmberPlusClient& client, Clock& clock) {
    for (int i = 0; i < 50; ++i) {
        if (client.stop_requested()) {
            return detail::PhaseResult::Stopped;
        }
        clock.sleep_ms(100);
    }
    return detail::PhaseResult::Done;
}

}  // namespace

// Body of the worker thread. A refused connect, for example, gives Failed, then Pause with
// ConnectFailed: end() reports the text, the pause lasts about five seconds, and its Done leads to
// Connecting with a new Attempt.
void EmberPlusClient::_run() {
    using detail::Phase;
    using detail::PhaseResult;
    const net::SocketAddress target = parse_address(host_);
    Clock& clock = *env_.clock;
    std::unique_ptr<Attempt> attempt;
    Phase phase = Phase::Connecting;
    while (phase != Phase::Ended) {
        PhaseResult result = PhaseResult::Done;
        if (phase == Phase::Pause) {
            // Releases the socket and everything the walk found before the wait. It also leaves no
            // attempt for the code below, so a pause never triggers an ending.
            attempt.reset();
            result = pause(*this, clock);
        } else {
            try {
                if (phase == Phase::Connecting) {
                    // A new Attempt for each connection, so no parameters, node names or
                    // subscriptions carry over. If creating it throws, `attempt` stays null, no
                    // ending is run, and the pause follows.
                    attempt = std::make_unique<Attempt>(*this, clock, target, env_.connect);
                }
                result = attempt->run(phase);
            } catch (...) {
                result = PhaseResult::InternalError;
            }
        }
        const detail::Transition next = detail::transition(phase, result);
        if (attempt) {
            try {
                attempt->end(next.ending);
            } catch (...) {
                // Nothing may leave the thread; the pause and the next connection follow.
            }
        }
        phase = next.next;
    }
}

}  // namespace emberplus
