/*
 * Builds the event objects for the page and turns JSON values into compact text. The builders only
 * read the engine and return a value; app_emit renders that value through compact_text and hands
 * it to the application handle. Rendering walks the value recursively with its own number
 * formatting, so that a whole floating-point value keeps its decimal point and is told apart from
 * an integer.
 */
#include "desktop/events.h"

#include <charconv>
#include <cmath>

#include "desktop/meters.h"

namespace desktop {

using nlohmann::json;

namespace {

template <class Number>
void append_number(std::string& out, Number value) {
    // Room enough for any 64-bit integer and for the shortest form of any double. Should the
    // conversion fail, the range is empty and nothing is appended.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc{} ? end : buffer);
}

void append_double(std::string& out, double value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    const std::size_t start = out.size();
    append_number(out, value);
    // The search begins at the number just written, since earlier text may hold a point or an e.
    // So -160 becomes -160.0, while 12.5 and 1e+30 stay as they are.
    if (out.find_first_of(".e", start) == std::string::npos)
        out += ".0";
}

void append_text(std::string& out, const std::string& text) {
    // With the replace handler, invalid UTF-8 in a device name becomes the replacement character;
    // the default handler would throw and lose the whole event.
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

void append(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
        case json::value_t::binary:
            out += "null";
            return;
        case json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        // Signed and unsigned integers are kept apart because a uint64 above the int64 maximum
        // would come out negative if read as signed.
        case json::value_t::number_integer:
            append_number(out, value.get<std::int64_t>());
            return;
        case json::value_t::number_unsigned:
            append_number(out, value.get<std::uint64_t>());
            return;
        case json::value_t::number_float:
            append_double(out, value.get<double>());
            return;
        case json::value_t::string:
            append_text(out, value.get_ref<const std::string&>());
            return;
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const json& item : value) {
                if (!first)
                    out += ',';
                first = false;
                append(out, item);
            }
            out += ']';
            return;
        }
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first)
                    out += ',';
                first = false;
                append_text(out, key);
                out += ':';
                append(out, item);
            }
            out += '}';
            return;
        }
    }
}

// Rate and channels are passed in because the Master shows those of the PGM output. The fader is
// rounded after widening: -12.3 held as a float widens to about -12.30000019 and is sent as -12.3.
json fader_json(const Strip& strip, std::size_t id, bool master, std::uint32_t rate, std::uint16_t channels) {
    return {{"channels", channels},
            {"fader", round1(static_cast<double>(strip.fader.load()))},
            {"id", id},
            {"label", strip.name},
            {"master", master},
            {"offline", strip.offline.load()},
            {"on", strip.on.load()},
            {"pfl", strip.pfl.load()},
            {"rate", rate}};
}

}  // namespace

std::string compact_text(const json& value) {
    std::string out;
    append(out, value);
    return out;
}

void app_emit(const json& event) {
    const bridge::AppHandlePtr app = APP.get();
    if (!app)
        return;
    // Rendering is inside the try as well, so neither it nor the handle can throw into the engine
    // loop.
    try {
        app->emit("desktop:event", compact_text(event));
    } catch (...) {
        // A failure to emit is not the mixer's to handle.
    }
}

// The scanning and error arguments count only without an engine; with one, the state carries false
// and an empty error whatever was passed.
json state_json(std::string_view core_id, const Engine* engine, bool scanning, std::string_view error) {
    if (engine == nullptr) {
        return {{"connected", false},
                {"coreId", core_id},
                {"error", error},
                {"scanning", scanning},
                {"type", "state"}};
    }
    const Shared& shared = *engine->shared;
    const OutputInfo none;
    // Without a PGM output the fields come from a default OutputInfo, so the object keeps the same
    // keys.
    const OutputInfo& pgm = engine->pgm ? engine->pgm->info : none;
    json faders = json::array();
    for (std::size_t i = 0; i < shared.strips.size(); ++i) {
        const Strip& strip = *shared.strips[i];
        faders.push_back(fader_json(strip, i, false, strip.rate, strip.channels));
    }
    // The Master's id is the number of input strips, the same position a console command uses for
    // it.
    faders.push_back(fader_json(shared.master, shared.strips.size(), true, pgm.rate, pgm.channels));
    const PflRoute& route = engine->pfl_route;
    return {{"connected", true},
            {"coreId", core_id},
            {"error", ""},
            {"faders", std::move(faders)},
            {"output",
             {{"block", shared.slots[PGM].block.load()},
              {"channels", pgm.channels},
              {"name", pgm.name},
              {"rate", pgm.rate}}},
            {"pfl",
             {{"block", shared.slots[PFL].block.load()},
              {"channels", route.channels},
              {"name", route.name},
              {"pgmOnPfl", shared.pgm_on_pfl.load()},
              {"rate", route.rate},
              {"route", route.word()}}},
            {"scanning", false},
            {"type", "state"}};
}

json levels_json(std::string_view core_id, std::span<const std::array<double, 2>> levels) {
    json pairs = json::array();
    for (const auto& [left, right] : levels)
        pairs.push_back({left, right});
    return {{"coreId", core_id}, {"levels", std::move(pairs)}, {"type", "levels"}};
}

json device_json(const std::string& label, bool is_default, std::uint32_t rate, std::uint16_t channels) {
    return {{"channels", channels}, {"isDefault", is_default}, {"name", label}, {"rate", rate}};
}

}  // namespace desktop
