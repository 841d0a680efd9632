#pragma once
// The application context: the program's fixed identity, the description of its one window and
// the main window's grant, built once on the context-building thread and then only read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::string_view DISPLAY_NAME = "Tavilorne Surface";
inline constexpr std::string_view PACKAGE_VERSION = "35.10.16";
inline constexpr std::string_view IDENTIFIER = "ch.sorvendale.tavilorne.surface";
inline constexpr std::string_view EXECUTABLE_NAME = "tavilorne-surface";
inline constexpr std::string_view DESCRIPTION = "Mirevo M1-X Surface Control";
// The version the program itself reports (app_version, the page); separate from the package version.
inline constexpr std::string_view APP_VERSION = "35.1016";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
// The document scheme and host of the main window's page: the only origin the bridge answers.
inline constexpr std::string_view DOCUMENT_SCHEME = "tavilorne";
inline constexpr std::string_view DOCUMENT_ORIGIN = "tavilorne://app";

struct SemanticVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

// "MAJOR.MINOR.PATCH" with no pre-release or build part; nothing when it does not parse.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct MainWindowDescription {
    std::string label;
    std::string page;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool visible = false;
};

struct AppContext {
    std::string product_name;
    SemanticVersion version;
    std::string identifier;
    MainWindowDescription main_window;
    // The windows whose page may use the shell's grant; only "main".
    std::string granted_window_pattern;
    const unsigned char* default_icon_rgba = nullptr;  // 32 x 32, 4096 bytes
};

// Builds the context from the program's fixed values.  Throws when one of them does not parse or
// the document store lacks the page; the caller treats that as a fatal start-up failure.
AppContext build_context();

}  // namespace app
