#pragma once
// Window-geometry memory: the inner size, outer position, maximized and full-screen state of each
// window, by label, kept in one JSON file under the user's data folder and saved at exit.
// Visibility is deliberately not remembered: the main window always starts hidden.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct WindowGeometry {
    int width = 0;
    int height = 0;
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;
    bool fullscreen = false;
};

// Which window properties the geometry memory keeps.
struct GeometryProperties {
    bool size = false;
    bool position = false;
    bool maximized = false;
    bool fullscreen = false;
};

// The states a window is in besides its plain size and position.
struct WindowStates {
    bool maximized = false;
    bool fullscreen = false;
};

using GeometryRecord = std::map<std::string, WindowGeometry, std::less<>>;

// $XDG_DATA_HOME (or $HOME/.local/share) / identifier / "window-state.json".
std::filesystem::path geometry_file(std::string_view identifier);

// Forgiving: a missing or broken file, or a broken entry, reads as nothing.
GeometryRecord parse_geometry(std::string_view text);
std::string format_geometry(const GeometryRecord& record);

// `current` with the position that `stored` holds for `label` (none if it holds none): for a
// display that gives a window no position of its own (a Wayland compositor places every window
// and tells the client nothing), so that a position recorded under X11 stays in the record.
[[nodiscard]] WindowGeometry with_stored_position(WindowGeometry current, const GeometryRecord& stored,
                                                  std::string_view label);

// What the memory keeps of `label` at exit: its last plain size and position (`current`) and its
// states, each only where `properties` asks for it.  A display that gives no position
// (`positions_known` false) keeps the position that `stored` holds.
[[nodiscard]] WindowGeometry geometry_to_keep(WindowGeometry current, WindowStates states,
                                              GeometryProperties properties, bool positions_known,
                                              const GeometryRecord& stored, std::string_view label);

GeometryRecord load_geometry(const std::filesystem::path& file);
// Written to a temporary file and moved over the old one; false when that failed.
[[nodiscard]] bool save_geometry(const std::filesystem::path& file, const GeometryRecord& record);

}  // namespace platform
