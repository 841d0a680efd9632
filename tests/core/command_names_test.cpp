// The page calls the core by name only, so a command that one side lists and the other lacks is a
// call that fails at run time ("Command ... not found") or a command nothing can reach.  This holds
// the core's command table against the page's, read from the page's protocol source.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "commands.h"

namespace {

namespace fs = std::filesystem;

const fs::path UI_SOURCE = TAVILORNE_UI_SOURCE;
constexpr std::string_view TABLE_OPENING = "interface CommandTable {";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// The keys of the CommandTable interface in a TypeScript text: the names that stand at the body's
// own level, before a ":" (or "?:"); what nests inside a key's type, comments and quoted texts are
// passed over.
std::set<std::string> command_table_keys(const std::string& source) {
    std::set<std::string> keys;
    const auto opening = source.find(TABLE_OPENING);
    if (opening == std::string::npos)
        return keys;
    int depth = 0;
    for (std::size_t i = opening + TABLE_OPENING.size(); i < source.size(); ++i) {
        const char c = source[i];
        if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
            if (i == std::string::npos)
                break;
        } else if (source.compare(i, 2, "/*") == 0) {
            i = source.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            ++i;
        } else if (c == '"' || c == '\'' || c == '`') {
            for (++i; i < source.size() && source[i] != c; ++i)
                if (source[i] == '\\')
                    ++i;
        } else if (c == '{' || c == '[' || c == '(' || c == '<') {
            ++depth;
        } else if (c == '}' || c == ']' || c == ')' || (c == '>' && source[i - 1] != '=')) {
            if (depth == 0)
                break;
            --depth;
        } else if (depth == 0 && is_name_char(c)) {
            std::size_t end = i;
            while (end < source.size() && is_name_char(source[end]))
                ++end;
            std::size_t colon = end;
            if (colon < source.size() && source[colon] == '?')
                ++colon;
            if (colon < source.size() && source[colon] == ':')
                keys.insert(source.substr(i, end - i));
            i = end - 1;
        }
    }
    return keys;
}

std::string listed(const std::set<std::string>& names) {
    std::string out;
    for (const auto& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

TEST(CommandNames, ReaderFindsTheKeysOfTheInterfaceBodyOnly) {
    const std::string source = R"(
        interface Other { not_a_command: string }
        export interface CommandTable {
          // dropped: [NoArgs, null];
          plain: [NoArgs, string];
          /* also_dropped: x; */
          wrapped: [
            { coreId: string; text: "a:b}" },
            null,
          ];
          generic: [Record<string, never>, Map<string, { inner: number }>];
          optional?: [NoArgs, null];
          callback: [{ on: (x: number) => void }, null];
        }
        const after = { outside: 1 };
    )";
    EXPECT_EQ(command_table_keys(source),
              (std::set<std::string>{"plain", "wrapped", "generic", "optional", "callback"}));
    EXPECT_TRUE(command_table_keys("interface Other { a: b }").empty());
}

TEST(CommandNames, CoreAndPageListTheSameCommands) {
    std::set<std::string> core;
    for (const auto& command : commands::table())
        core.emplace(command.name);
    const std::set<std::string> page = command_table_keys(read_text(UI_SOURCE / "bridge" / "protocol.ts"));
    ASSERT_FALSE(page.empty()) << "no CommandTable in " << (UI_SOURCE / "bridge" / "protocol.ts");

    std::set<std::string> only_core, only_page;
    for (const auto& name : core)
        if (!page.contains(name))
            only_core.insert(name);
    for (const auto& name : page)
        if (!core.contains(name))
            only_page.insert(name);
    EXPECT_TRUE(only_core.empty()) << "only in src/commands.cpp: " << listed(only_core);
    EXPECT_TRUE(only_page.empty()) << "only in ui/src/bridge/protocol.ts: " << listed(only_page);
}

// A command added to the page's table in another file would escape the comparison above.
TEST(CommandNames, OnlyTheProtocolFileDeclaresPageCommands) {
    std::set<std::string> elsewhere;
    for (const auto& entry : fs::recursive_directory_iterator(UI_SOURCE)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".ts" && extension != ".svelte"))
            continue;
        if (entry.path() == UI_SOURCE / "bridge" / "protocol.ts")
            continue;
        if (read_text(entry.path()).find(TABLE_OPENING) != std::string::npos)
            elsewhere.insert(fs::relative(entry.path(), UI_SOURCE).string());
    }
    EXPECT_TRUE(elsewhere.empty()) << "CommandTable is also declared in: " << listed(elsewhere);
}

}  // namespace
