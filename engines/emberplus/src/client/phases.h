#pragma once
// The phases a client's worker goes through for each connection to its provider, and the one rule
// that says which phase follows and how a connection ends. Pure.
namespace emberplus::detail {

enum class Phase {
    Connecting,   // TCP connection
    RootRequest,  // opening keep-alive and the root GetDirectory
    Discovery,    // tree walk, identity, channel mapping, first connected report
    Subscribe,
    Drain,   // collecting the initial values
    Steady,  // following changes and sending writes
    Pause,   // between two connections
    Ended,   // the worker thread returns
};

enum class PhaseResult {
    Done,
    Failed,         // the connection failed or the provider did not answer
    Stopped,        // the stop flag ended the phase
    InternalError,  // an exception that no inner handler took
};

// How a connection ends: what is closed, reset and reported.
enum class Ending {
    None,
    ConnectFailed,    // the socket layer's text
    DiscoveryFailed,  // "Discovery failed", not reported when stopping
    SubscribeFailed,  // "Subscribe failed"; channels and identity reset
    Disconnected,     // "Disconnected"; channels and identity reset
    InternalError,    // "Internal error"; channels and identity reset
};

struct Transition {
    Phase next;
    Ending ending;
    friend bool operator==(const Transition&, const Transition&) = default;
};

[[nodiscard]] Transition transition(Phase phase, PhaseResult result);

}  // namespace emberplus::detail
