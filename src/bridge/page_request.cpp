/*
 * Turns the page's JSON text into a PageRequest and builds the Responder that carries the answer
 * back behind earlier events. Parsing keeps no state. A responder shares one answered flag among
 * its copies and holds the caller's EventBatch by reference, so that batch must outlive the
 * responder and its posted job.
 */
#include "bridge/page_request.h"

#include <atomic>
#include <memory>
#include <random>
#include <utility>

namespace bridge {

std::string random_token() {
    std::random_device device;
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i)
        token += digits[device() % 16];
    return token;
}

std::optional<PageRequest> parse_page_request(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // so ends in nullopt below.
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object())
        return std::nullopt;
    const auto name = message.find("cmd");
    if (name == message.end() || !name->is_string())
        return std::nullopt;
    PageRequest request;
    request.name = name->get<std::string>();
    // A true "raw" wins over "args"; "raw": 1 is no boolean and falls through to them.
    if (const auto raw = message.find("raw"); raw != message.end() && raw->is_boolean() && raw->get<bool>()) {
        request.payload.raw_bytes = true;
    } else if (const auto args = message.find("args"); args != message.end()) {
        request.payload.value = *args;
    } else {
        request.payload.value = nlohmann::json::object();
    }
    if (const auto token = message.find("token"); token != message.end() && token->is_string())
        request.token = token->get<std::string>();
    if (const auto id = message.find("id"); id != message.end())
        request.id = *id;
    return request;
}

Responder answer_after_events(EventBatch& events, PostToLoop post, HandOver hand_over,
                              std::function<void(Outcome)> answer) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [&events, answered, post = std::move(post), hand_over = std::move(hand_over),
            answer = std::move(answer)](Outcome outcome) {
        // The exchange tests and sets in one step, so two threads answering together cannot both
        // pass.
        if (answered->exchange(true))
            return;
        // Marked before posting, so events emitted while the job waits lie beyond the mark.
        const std::uint64_t emitted = events.mark();
        post([&events, emitted, hand_over, answer, outcome = std::move(outcome)]() mutable {
            hand_over(events.take_until(emitted));
            answer(std::move(outcome));
        });
    };
}

}  // namespace bridge
