#pragma once
// A command from the page, as the window shell and the test bridge both receive it: one JSON text
// {"cmd": name, "args": value} or {"cmd": name, "raw": true}, with the per-run token (the window)
// or an id (the test bridge's socket) beside it, and the way its answer goes back: the events
// emitted before the answer reach the page before it, as they would one by one.  The parsing is
// pure; a responder may answer from any thread and hands its work to the transport's own loop.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/command_table.h"
#include "bridge/event_batch.h"

namespace bridge {

// 32 lowercase hexadecimal digits from the system's random source: the run's secret between the
// transport and the one page it serves.
[[nodiscard]] std::string random_token();

struct PageRequest {
    std::string name;
    // A true "raw" makes it a bytes request; otherwise "args", or an empty object without one.
    Payload payload;
    // The "token" member when it is a text; the "id" member, of any kind, when there is one.
    std::optional<std::string> token;
    std::optional<nlohmann::json> id;
};

// Nothing for a text that is no JSON object or carries no text "cmd".
[[nodiscard]] std::optional<PageRequest> parse_page_request(std::string_view text);

// Runs a job on the loop that talks to the page.
using PostToLoop = std::function<void(std::function<void()>)>;
using HandOver = std::function<void(const std::vector<PageEvent>&)>;

// The responder of one request: on the first answer it notes the events emitted so far, then on
// the loop hands those still waiting to `hand_over` and the answer to `answer`; later answers are
// ignored.
[[nodiscard]] Responder answer_after_events(EventBatch& events, PostToLoop post, HandOver hand_over,
                                            std::function<void(Outcome)> answer);

}  // namespace bridge
