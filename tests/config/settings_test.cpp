/*
 * Checks how settings are saved and loaded against a real folder and a real credential store.
 * Saving splits the value: tokens go to the store, the rest is written to a temporary file that is
 * renamed over settings.json. load_settings joins the two again and moves tokens out of an old
 * file, while config::load gives the file's content without tokens and writes nothing. The fixture
 * replaces HOME but not the credential store, so tests that store a token also remove it. The last
 * part covers temporary files left behind by writers that have ended.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>

#include "config/settings_leftovers.h"
#include "platform/credential_store.h"
#include "scratch_home.h"

namespace {

namespace fs = std::filesystem;
using config_test::read_bytes;
using config_test::secret_tool_token;
using config_test::write_bytes;
using nlohmann::json;

class SettingsFile : public config_test::ScratchHome {
  protected:
    // The name carries the process id of the writer; saves run inside the test process, so its own
    // id is the right one.
    [[nodiscard]] fs::path temporary_file() const {
        return data_dir() / ("settings.json." + std::to_string(::getpid()) + ".tmp");
    }
};

TEST_F(SettingsFile, WritesTheFixedLayout) {
    ASSERT_EQ(config::save_settings(json::object()), std::nullopt);
    EXPECT_EQ(read_bytes(settings_file()), "{}");

    const json example = json::parse(
        R"({"mode":"dark","desktopOutputs":{"pgm":"","pfl":"","pgmOnPfl":false,"bufferFrames":0},"coresList":[]})");
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this one save, so the comparison also fails if a second
    // line is logged.
    ASSERT_EQ(config::save_settings(example), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[INFO config] settings saved to " + settings_file().string() + "\n");
    EXPECT_EQ(read_bytes(settings_file()),
              "{\n"
              "  \"coresList\": [],\n"
              "  \"desktopOutputs\": {\n"
              "    \"bufferFrames\": 0,\n"
              "    \"pfl\": \"\",\n"
              "    \"pgm\": \"\",\n"
              "    \"pgmOnPfl\": false\n"
              "  },\n"
              "  \"mode\": \"dark\"\n"
              "}");
    EXPECT_FALSE(fs::exists(temporary_file())) << "the temporary file was moved over settings.json";
    EXPECT_EQ(config::load_settings(), example);
}

TEST_F(SettingsFile, StoresTheValueWholeAndReplacesIt) {
    // Contains a key with nested data and a fraction, to show that unknown content is stored as it
    // is and not filtered against a list of known keys.
    const json first = json::parse(R"({"theme":"illetes","futureKey":{"nested":[1,2.5,"x"]},"lang":"de"})");
    ASSERT_EQ(config::save_settings(first), std::nullopt);
    EXPECT_EQ(config::load_settings(), first) << "keys the page does not know survive";
    EXPECT_EQ(config::load(), first);

    // A save replaces the file and does not merge: "futureKey" and "lang" from the first value
    // must not reappear.
    ASSERT_EQ(config::save_settings(json::parse(R"({"theme":"dark"})")), std::nullopt);
    EXPECT_EQ(config::load(), json::parse(R"({"theme":"dark"})")) << "keys the value lacks are gone";

    // The top level need not be an object; arrays, numbers, null and strings are written and
    // loaded like any other value.
    const struct {
        const char* value;
        const char* file;
    } others[] = {{"[1,2]", "[\n  1,\n  2\n]"}, {"42", "42"}, {"null", "null"}, {"\"text\"", "\"text\""}};
    for (const auto& other : others) {
        ASSERT_EQ(config::save_settings(json::parse(other.value)), std::nullopt) << other.value;
        EXPECT_EQ(read_bytes(settings_file()), other.file);
        EXPECT_EQ(config::load_settings(), json::parse(other.value)) << "passed on unchanged";
    }
}

TEST_F(SettingsFile, NoFileReadsAsEmptyAndCreatesNothing) {
    EXPECT_EQ(config::load_settings(), json::object());
    EXPECT_EQ(config::load(), json::object());
    // The data directory lies below "Library" in HOME, so its absence shows that loading made no
    // part of that path.
    EXPECT_FALSE(fs::exists(home_ / "Library"));
}

TEST_F(SettingsFile, AFileThatDoesNotReadIsEmptyAndStaysUntilTheNextSave) {
    // Several of these begin with usable JSON, such as a complete object followed by "next";
    // nothing is salvaged from them, the whole file counts as empty.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"broken", "{\"theme\": \"dark\""},
        {"empty", ""},
        {"not UTF-8", "{\"theme\": \"dunkel\xff\"}"},
        {"text after the value", "{\"theme\": \"dark\"}\nnext"},
        {"byte-order mark", "\xEF\xBB\xBF{\"theme\": \"dark\"}"},
    };
    for (const auto& c : cases) {
        write_bytes(settings_file(), c.bytes);
        EXPECT_EQ(config::load_settings(), json::object()) << c.name;
        EXPECT_EQ(config::load(), json::object()) << c.name;
        // Loading leaves the damaged bytes alone, so a person can still recover them by hand until
        // a save replaces the file.
        EXPECT_EQ(read_bytes(settings_file()), c.bytes) << c.name << ": not overwritten by loading";
    }
    ASSERT_EQ(config::save_settings(json::parse(R"({"theme":"dark"})")), std::nullopt);
    EXPECT_EQ(read_bytes(settings_file()), "{\n  \"theme\": \"dark\"\n}");
}

TEST_F(SettingsFile, TheFirstSaveCreatesTheDataDirectory) {
    ::setenv("HOME", (home_ / "not" / "yet").c_str(), 1);
    // HOME now points two missing levels down, so the save has to create the whole chain of
    // parents. The folder is still inside home_, where TearDown removes it.
    ASSERT_EQ(config::save_settings(json::parse(R"({"a":1})")), std::nullopt);
    EXPECT_EQ(read_bytes(settings_file()), "{\n  \"a\": 1\n}");
}

TEST_F(SettingsFile, FailuresNameTheirStepAndKeepTheOldFile) {
    // A plain file where a folder is needed makes creating the directory fail, which is the first
    // step of a save.
    write_bytes(home_ / "Library", "not a folder");
    EXPECT_EQ(config::save_settings(json::object()), "create " + data_dir().string() + ": Not a directory");
    fs::remove(home_ / "Library");

    ASSERT_EQ(config::save_settings(json::parse(R"({"kept":true})")), std::nullopt);
    const std::string kept = read_bytes(settings_file());

    // The value is refused while being rendered, before it can touch the disk, so no temporary
    // file may be left.
    EXPECT_EQ(config::save_settings(json{{"gain", std::numeric_limits<double>::quiet_NaN()}}),
              "a number that is not finite cannot be written as JSON");
    EXPECT_FALSE(fs::exists(temporary_file()));

    // A link is planted under the exact name the save will use. The expected message is the text
    // for ELOOP, which open reports when told not to follow a link; following it would write
    // wherever the link points.
    fs::create_directory_symlink(home_, temporary_file());
    EXPECT_EQ(config::save_settings(json::object()),
              "write " + temporary_file().string() + ": Too many levels of symbolic links")
        << "the temporary file is never opened through a link";
    fs::remove(temporary_file());

    // The good file is moved aside and a folder that is not empty takes its place. The write then
    // succeeds and the rename fails, so this reaches the last step alone.
    fs::rename(settings_file(), home_ / "kept.json");
    fs::create_directories(settings_file() / "in-the-way");
    EXPECT_EQ(config::save_settings(json::parse(R"({"new":1})")),
              "rename to " + settings_file().string() + ": Is a directory");
    // After a failed rename the temporary file holds the new settings in full, so they are not
    // lost even though the save reports an error.
    EXPECT_EQ(read_bytes(temporary_file()), "{\n  \"new\": 1\n}") << "the complete temporary file stays";
    fs::remove_all(settings_file());
    fs::rename(home_ / "kept.json", settings_file());
    EXPECT_EQ(read_bytes(settings_file()), kept);

    // The file left by the failed rename has the same name, as the process id is unchanged. It
    // must be overwritten and not be taken as an obstacle.
    ASSERT_EQ(config::save_settings(json::parse(R"({"new":2})")), std::nullopt)
        << "the next save writes the same temporary name again";
    EXPECT_FALSE(fs::exists(temporary_file()));
}

TEST_F(SettingsFile, ALinkedSettingsFileIsNotFollowed) {
    write_bytes(home_ / "elsewhere.json", R"({"theme":"borrowed"})");
    fs::create_directories(data_dir());
    fs::create_symlink(home_ / "elsewhere.json", settings_file());
    // The target holds valid settings, so an empty object shows that the link itself was refused,
    // not its content.
    EXPECT_EQ(config::load(), json::object());
    ASSERT_EQ(config::save_settings(json::parse(R"({"theme":"own"})")), std::nullopt);
    EXPECT_EQ(read_bytes(home_ / "elsewhere.json"), R"({"theme":"borrowed"})");
    // Renaming replaces the link and leaves its target alone, so after the save an ordinary file
    // stands in its place.
    EXPECT_FALSE(fs::is_symlink(settings_file()));
}

// The extra "theme" member makes sure that settings beside the list pass through the token
// handling untouched.
json surfaces(const json& list) {
    return {{"coresList", list}, {"theme", "illetes"}};
}

TEST_F(SettingsFile, AccessTokensLiveInTheCredentialStore) {
    // The first surface has a token and the second an empty one, so a single save shows both the
    // storing and the not storing.
    const json saved = surfaces(json::parse(
        R"([{"id":"dhd-1","type":"dhd","label":"Studio 1","connMode":"dhd","host":"10.0.0.5","token":"s3cret-1"},
            {"id":"desktop-1","type":"dhd","label":"Desktop","connMode":"desktop","host":"","token":""}])"));
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(config::save_settings(saved), std::nullopt);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Searches for the common start of the test tokens, so even a partly printed token in the log
    // would be found.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);

    const std::string file = read_bytes(settings_file());
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    // Not even an empty "token" member is written, so the file does not tell which surfaces have
    // one.
    EXPECT_EQ(file.find("token"), std::string::npos);
    EXPECT_EQ(secret_tool_token("dhd-1"), "s3cret-1");
    EXPECT_EQ(secret_tool_token("desktop-1"), "");

    EXPECT_EQ(config::load_settings(), saved) << "tokens come back, the empty one as empty text";
    // The expected result of config::load is the saved value with the member erased from both
    // elements; an empty token left in place would make the comparison fail.
    json without = saved;
    for (json& element : without["coresList"])
        element.erase("token");
    EXPECT_EQ(config::load(), without) << "what the feedback mail attaches carries no token";

    json replaced = saved;
    replaced["coresList"][0]["token"] = "s3cret-2";
    ASSERT_EQ(config::save_settings(replaced), std::nullopt);
    EXPECT_EQ(secret_tool_token("dhd-1"), "s3cret-2");

    // The list now has the second surface alone. Dropping an element is what deletes its token,
    // with no separate call for it.
    ASSERT_EQ(config::save_settings(surfaces(json::array({saved["coresList"][1]}))), std::nullopt);
    EXPECT_EQ(secret_tool_token("dhd-1"), "") << "a surface that is gone takes its token along";
    EXPECT_EQ(config::load_settings()["coresList"].size(), 1u);
}

TEST_F(SettingsFile, AnEmptyTokenRemovesTheStoredOne) {
    ASSERT_EQ(config::save_settings(surfaces(json::parse(R"([{"id":"dhd-empty","token":"abc"}])"))),
              std::nullopt);
    EXPECT_EQ(secret_tool_token("dhd-empty"), "abc");
    // Empty text is an order to delete, unlike a missing member, which leaves the stored token as
    // it is.
    ASSERT_EQ(config::save_settings(surfaces(json::parse(R"([{"id":"dhd-empty","token":""}])"))),
              std::nullopt);
    EXPECT_EQ(secret_tool_token("dhd-empty"), "");
    EXPECT_EQ(config::load_settings()["coresList"][0]["token"], "");
    // The store holds nothing for this id by now, so the same save runs the removal against a
    // missing entry.
    ASSERT_EQ(config::save_settings(surfaces(json::parse(R"([{"id":"dhd-empty","token":""}])"))),
              std::nullopt)
        << "removing a token that is not there is not a refusal";
}

TEST_F(SettingsFile, AnElementWithoutATokenKeepsTheStoredOne) {
    ASSERT_EQ(config::save_settings(surfaces(json::parse(R"([{"id":"dhd-keep","token":"kept"}])"))),
              std::nullopt);
    // The second save changes the label and leaves the token member out, as a caller that does not
    // know the token would.
    ASSERT_EQ(config::save_settings(surfaces(json::parse(R"([{"id":"dhd-keep","label":"renamed"}])"))),
              std::nullopt);
    EXPECT_EQ(secret_tool_token("dhd-keep"), "kept");
    EXPECT_EQ(config::load_settings()["coresList"][0]["token"], "kept");
    // Saving an empty list both checks the removal and cleans up, since the stored token would
    // otherwise outlive the test.
    ASSERT_EQ(config::save_settings(surfaces(json::array())), std::nullopt);
    EXPECT_EQ(secret_tool_token("dhd-keep"), "");
}

TEST_F(SettingsFile, NoTokenStandsInTheFileWhateverTheId) {
    // The first three elements have no text id to file a token under, and two others have a text
    // id but a token that is not text. In all five the token is dropped rather than left in the
    // file.
    const json saved = surfaces(json::parse(
        R"([{"id":7,"token":"numeric-id"},{"token":"no-id"},{"id":null,"token":"null-id"},
            {"id":"dhd-odd","token":12},"not an object",{"id":"dhd-odd2","token":["x"]}])"));
    ASSERT_EQ(config::save_settings(saved), std::nullopt);
    const std::string file = read_bytes(settings_file());
    EXPECT_EQ(file.find("token"), std::string::npos) << file;
    // The three text tokens end in "-id", so this finds their values even if they were written
    // under another member name.
    EXPECT_EQ(file.find("-id"), std::string::npos) << file;
    EXPECT_NE(file.find("not an object"), std::string::npos);
    EXPECT_EQ(secret_tool_token("dhd-odd"), "");
    const json loaded = config::load_settings();
    // An element without a usable id gets no token member on loading, whereas "dhd-odd" at index 3
    // gets empty text because its id can be looked up.
    EXPECT_FALSE(loaded["coresList"][0].contains("token"));
    EXPECT_EQ(loaded["coresList"][3]["token"], "");
}

TEST_F(SettingsFile, AnOldFileIsMigratedByTheFirstLoad) {
    const std::string old_file =
        R"({"coresList":[{"id":"dhd-old","host":"10.1.1.1","token":"from-the-file"},{"id":"dhd-none","token":""}],)"
        R"("theme":"dark"})";
    write_bytes(settings_file(), old_file);
    // config::load comes first on purpose: it must hide a token that still stands in the file
    // without starting the migration.
    EXPECT_EQ(config::load()["coresList"][0].count("token"), 0u);
    EXPECT_EQ(read_bytes(settings_file()), old_file) << "config::load writes nothing";

    // This load moves the token to the store and rewrites the file without it; the caller gets the
    // same token it would have got before.
    const json loaded = config::load_settings();
    EXPECT_EQ(loaded["coresList"][0]["token"], "from-the-file");
    EXPECT_EQ(loaded["coresList"][1]["token"], "");
    EXPECT_EQ(secret_tool_token("dhd-old"), "from-the-file");
    EXPECT_EQ(
        read_bytes(settings_file()),
        "{\n  \"coresList\": [\n    {\n      \"host\": \"10.1.1.1\",\n      \"id\": \"dhd-old\"\n    },\n"
        "    {\n      \"id\": \"dhd-none\"\n    }\n  ],\n  \"theme\": \"dark\"\n}");
    // The file no longer has the token, so an equal result now proves that it was read from the
    // store.
    EXPECT_EQ(config::load_settings(), loaded);
    // The fixture does not reset the credential store, so the migrated token has to be removed by
    // hand.
    ASSERT_EQ(platform::credentials::remove("dhd-token", "dhd-old"), std::nullopt);
}

TEST(SettingsTemporaryName, NamesItsWriterExactly) {
    // A name counts if it is exactly what the writer would produce: a plain decimal id from 1 to
    // 2147483647, without sign, blank or leading zero. 2147483648 is one past the largest 32-bit
    // pid_t and must be refused, not wrapped to a negative id. With no writer the result is empty.
    const struct {
        const char* name;
        std::optional<pid_t> writer;
    } cases[] = {
        {"settings.json.4711.tmp", 4711},
        {"settings.json.1.tmp", 1},
        {"settings.json.2147483647.tmp", 2147483647},
        {"settings.json.2147483648.tmp", std::nullopt},
        {"settings.json.99999999999999999999.tmp", std::nullopt},
        {"settings.json.0.tmp", std::nullopt},
        {"settings.json.04711.tmp", std::nullopt},
        {"settings.json.-4711.tmp", std::nullopt},
        {"settings.json.+4711.tmp", std::nullopt},
        {"settings.json. 4711.tmp", std::nullopt},
        {"settings.json.47x11.tmp", std::nullopt},
        {"settings.json..tmp", std::nullopt},
        {"settings.json.tmp", std::nullopt},
        {"settings.json.4711.tmp~", std::nullopt},
        {"settings.json.4711.tmp.tmp", std::nullopt},
        {"settings.json", std::nullopt},
        {"window-state.json.4711.tmp", std::nullopt},
        {"Settings.json.4711.tmp", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config::settings_temporary_writer(c.name), c.writer) << c.name;
    // Making a name and reading it back must give the same id, which ties the two functions
    // together up to the largest pid_t.
    for (const pid_t writer : {1, 42, ::getpid(), std::numeric_limits<pid_t>::max()})
        EXPECT_EQ(config::settings_temporary_writer(config::settings_temporary_name(writer)), writer)
            << writer;
}

// A process id that named a process a moment ago and names none now.
pid_t ended_process() {
    // The child leaves through _exit, so it neither runs the exit handlers nor flushes the buffers
    // copied from the test process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // Waiting is what frees the id: a child that has exited but was not waited for still occupies
    // it and would look like a running process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST_F(SettingsFile, AStartRemovesTheTemporaryFilesOfEndedWritersOnly) {
    ASSERT_EQ(config::save_settings(json::parse(R"({"mode":"light"})")), std::nullopt);
    const std::string stored = read_bytes(settings_file());
    // Two ended ids are needed, one for a file that must go and one for a folder that must stay.
    const pid_t ended = ended_process();
    const pid_t ended_too = ended_process();
    // This child sleeps until it is killed, so its id belongs to a living process for as long as
    // the clean-up runs.
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string ended_name = config::settings_temporary_name(ended);
    const std::string kept[] = {
        config::settings_temporary_name(running),            // a save under way in another process
        config::settings_temporary_name(::getpid()),         // this process's own
        "settings.json.0" + std::to_string(ended) + ".tmp",  // not a name the writer makes
        "window-state.json." + std::to_string(ended) + ".tmp",
        "surface.cfg",
    };
    // The JSON is cut off in the middle of a string, as a writer that died during its save would
    // leave it.
    write_bytes(data_dir() / ended_name, R"({"mode":"da)");
    for (const std::string& name : kept)
        write_bytes(data_dir() / name, "kept");
    // Only files: a folder of that name is nobody's temporary file.
    fs::create_directory(data_dir() / config::settings_temporary_name(ended_too));

    ::testing::internal::CaptureStderr();
    // The running child is killed right after this call and before the checks, so a failing one
    // cannot leave it behind.
    const std::vector<std::string> removed = config::remove_abandoned_settings_temporaries();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);

    // The result lists bare file names, not paths. A second entry would mean that a file of a
    // living writer, or the folder, was taken too.
    EXPECT_EQ(removed, std::vector<std::string>{ended_name});
    EXPECT_EQ(log, "[INFO config] removed " + ended_name + ", left by a save that did not end\n");
    // Directory order is not specified, so the names are gathered in a set before they are
    // compared.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(data_dir()))
        left.insert(entry.path().filename().string());
    std::set<std::string> expected(std::begin(kept), std::end(kept));
    // Besides the kept files, settings.json and the folder named after the second ended process
    // must remain. Comparing the full sets catches a wrong deletion as well as a stray new file.
    expected.insert({"settings.json", config::settings_temporary_name(ended_too)});
    EXPECT_EQ(left, expected);
    EXPECT_EQ(read_bytes(settings_file()), stored);
    EXPECT_EQ(config::load(), json::parse(R"({"mode":"light"})"));
}

TEST_F(SettingsFile, NoDataDirectoryNothingToRemove) {
    // The fresh HOME has no data directory yet; a missing folder gives an empty list and no error,
    // as on a first start.
    EXPECT_EQ(config::remove_abandoned_settings_temporaries(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(data_dir())) << "the clean-up creates no folder";
}

}  // namespace
