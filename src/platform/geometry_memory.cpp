/*
 * Turns window geometry into JSON text and back, and decides which parts of it are kept. Reading
 * goes from load_geometry through parse_geometry to a map keyed by window label; writing goes from
 * such a map through format_geometry inside save_geometry. In between, geometry_to_keep filters
 * one window's values and borrows the position from the stored map when the display gives none.
 * Nothing is held between calls, so the caller carries the record from load to save.
 */
#include "platform/geometry_memory.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace platform {
namespace {

std::optional<int> read_int(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    const auto value = it->get<long long>();
    // The range check comes before the narrowing cast: 1000000 passes, 1000001 counts as absent,
    // like a missing key or a fraction.
    if (value < -1000000 || value > 1000000)
        return std::nullopt;
    return static_cast<int>(value);
}

bool read_bool(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::filesystem::path geometry_file(std::string_view identifier) {
    std::filesystem::path base;
    // A relative XDG_DATA_HOME is passed over, as the XDG base directory rules ask; an unset or
    // empty HOME falls through to /tmp.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        base = "/tmp";
    }
    return base / std::string(identifier) / "window-state.json";
}

GeometryRecord parse_geometry(std::string_view text) {
    GeometryRecord record;
    // With exceptions off, broken text parses to a discarded value, which fails the object test
    // and gives an empty record.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return record;
    for (const auto& [label, entry] : json.items()) {
        if (!entry.is_object())
            continue;
        const auto width = read_int(entry, "width");
        const auto height = read_int(entry, "height");
        // Size is required, position optional: 800 by 0 drops the whole entry, while a missing x
        // only leaves x empty.
        if (!width || !height || *width <= 0 || *height <= 0)
            continue;
        WindowGeometry geometry;
        geometry.width = *width;
        geometry.height = *height;
        geometry.x = read_int(entry, "x");
        geometry.y = read_int(entry, "y");
        geometry.maximized = read_bool(entry, "maximized");
        geometry.fullscreen = read_bool(entry, "fullscreen");
        record.emplace(label, geometry);
    }
    return record;
}

std::string format_geometry(const GeometryRecord& record) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [label, geometry] : record) {
        nlohmann::json entry = {{"width", geometry.width},
                                {"height", geometry.height},
                                {"maximized", geometry.maximized},
                                {"fullscreen", geometry.fullscreen}};
        // An unknown coordinate is left out rather than written as null, so it reads back as
        // unknown.
        if (geometry.x)
            entry["x"] = *geometry.x;
        if (geometry.y)
            entry["y"] = *geometry.y;
        json[label] = entry;
    }
    return json.dump(2);
}

WindowGeometry with_stored_position(WindowGeometry current, const GeometryRecord& stored,
                                    std::string_view label) {
    const auto it = stored.find(label);
    current.x = it != stored.end() ? it->second.x : std::nullopt;
    current.y = it != stored.end() ? it->second.y : std::nullopt;
    return current;
}

WindowGeometry geometry_to_keep(WindowGeometry current, WindowStates states, GeometryProperties properties,
                                bool positions_known, const GeometryRecord& stored, std::string_view label) {
    current.maximized = properties.maximized && states.maximized;
    current.fullscreen = properties.fullscreen && states.fullscreen;
    if (!properties.position)
        current.x = current.y = std::nullopt;
    else if (!positions_known)
        current = with_stored_position(current, stored, label);
    return current;
}

GeometryRecord load_geometry(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse_geometry(text);
}

bool save_geometry(const std::filesystem::path& file, const GeometryRecord& record) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // The process id keeps two running processes off the same temporary file, and staying in the
    // target's folder lets rename replace the old file in one step.
    const std::filesystem::path temporary = file.string() + "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << format_geometry(record);
        // Flushing here brings out write errors before the rename, so a failed write leaves the
        // old file as it was.
        if (!out.flush())
            return false;
    }
    std::filesystem::rename(temporary, file, error);
    return !error;
}

}  // namespace platform
