/*
 * Checks how the site config text is parsed and how its file is created, extended or left alone.
 * The parser runs on literal texts and on the built-in default text. The file tests put a file, or
 * something in its way, into a scratch home, run ensure_cfg, then compare the log, the bytes on
 * disk and the keys that the lookups return. Log lines are compared word for word, so a reworded
 * message fails here even when the file comes out right.
 */
#include "config/site_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include "config/cfg_text.h"
#include "scratch_home.h"

namespace {

namespace fs = std::filesystem;
using config::SiteConfig;
using config_test::read_bytes;
using config_test::write_bytes;

// The order of the rules shows in the values. The remark is cut before the marks come off, so
// "a#b" in quotation marks becomes a lone mark and an a, then just a. Quotation marks are removed
// first and apostrophes second, with no further round, so in the nested case the inner pair around
// x stays. A value that ends up empty gives no entry at all, the same result as a missing line.
TEST(ParseCfg, ReadsSettingLinesByTheRules) {
    const struct {
        const char* name;
        const char* text;
        SiteConfig expected;
    } cases[] = {
        {"plain", "lawo_on = MF5a\n", {{"lawo_on", "MF5a"}}},
        {"key in capitals, value keeps its case", "LAWO_ON = MF5a", {{"lawo_on", "MF5a"}}},
        {"only ASCII letters are lowered", "\u00c4On = x", {{"\u00c4on", "x"}}},
        {"empty value", "lawo_on =\n", {}},
        {"value that is only a remark", "lawo_on = #MF5\n", {}},
        {"commented-out line", "# lawo_on = MF5\n", {}},
        {"semicolon comment", "; lawo_on = MF5\n", {}},
        {"indented comment", "  \t# lawo_on = MF5\n", {}},
        {"quoted with a remark", "lawo_on = \"MF5a\" # the ON key\n", {{"lawo_on", "MF5a"}}},
        {"between apostrophes", "lawo_on = 'MF5a'\n", {{"lawo_on", "MF5a"}}},
        {"hash inside quotation marks still cuts", "lawo_on = \"a#b\"\n", {{"lawo_on", "a"}}},
        {"semicolon inside a value stays", "lawo_on = MF5a ; remark\n", {{"lawo_on", "MF5a ; remark"}}},
        {"further equals signs belong to the value", "web_server = a=b=c\n", {{"web_server", "a=b=c"}}},
        {"empty key", "= MF5\n", {}},
        {"no equals sign", "lawo_on MF5\n", {}},
        {"later line wins", "lawo_on = MF1a\nlawo_on = MF2b\n", {{"lawo_on", "MF2b"}}},
        {"carriage returns",
         "lawo_on = MF6\r\nlawo_pfl = MF7\r\n",
         {{"lawo_on", "MF6"}, {"lawo_pfl", "MF7"}}},
        {"last line without a line feed", "a = 1\nb = 2", {{"a", "1"}, {"b", "2"}}},
        {"no-break spaces trimmed", "\u00a0lawo_on\u00a0=\u00a0MF7\u00a0\n", {{"lawo_on", "MF7"}}},
        {"quotation marks only", "lawo_on = \"\"\n", {}},
        {"quotes, then apostrophes, come off", "k = \"'\"x\"'\"\n", {{"k", "\"x\""}}},
        {"apostrophes inside quotes", "k = \"'x'\"\n", {{"k", "x"}}},
        {"white space inside marks", "k = \" x \"\n", {{"k", "x"}}},
        {"blank and empty lines", "\n   \n\t\n", {}},
    };
    // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(config::parse_cfg(c.text), c.expected) << c.name;
}

TEST(CfgText, HasItsExactSize) {
    // Sizes count bytes, not characters, so a long dash counts as three. Any edit to the built-in
    // text has to change these numbers with it.
    EXPECT_EQ(config::DEFAULT_CFG_TEXT.size(), 1124u);
    EXPECT_EQ(std::count(config::DEFAULT_CFG_TEXT.begin(), config::DEFAULT_CFG_TEXT.end(), '\n'), 24);
    EXPECT_TRUE(
        config::DEFAULT_CFG_TEXT.ends_with("#\n# Only affects Ember+ cores that expose an MF Keys node; "
                                           "DHD is unaffected.\nlawo_on  = MF3\nlawo_pfl = MF4\n"));
    EXPECT_EQ(config::ADDED_CFG_BLOCK.size(), 145u);
    // The block opens with a line feed, which leaves an empty line between it and an older text
    // that already ends in one.
    EXPECT_TRUE(config::ADDED_CFG_BLOCK.starts_with("\n# Added in 35.0822 \u2014 the MF key"));
    // The default text must itself obey the parser: its other lines yield no setting, and the two
    // it sets equal the fallbacks used when there is no file.
    EXPECT_EQ(config::parse_cfg(config::DEFAULT_CFG_TEXT),
              (SiteConfig{{"lawo_on", "MF3"}, {"lawo_pfl", "MF4"}}));
}

class SiteConfigFile : public config_test::ScratchHome {
  protected:
    // Runs ensure_cfg and returns what it logged.
    std::string ensure() {
        ::testing::internal::CaptureStderr();
        // The capture is open around this call alone, so the result holds the messages of this one
        // run. GoogleTest allows one capture of standard error at a time, so a caller must not
        // hold its own.
        config::ensure_cfg();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(SiteConfigFile, FreshStartWritesTheDefaultTextOnce) {
    // No file exists yet, so the map is empty and the key falls back to MF3. That ensure() then
    // logs a write also shows that reading did not create the file.
    EXPECT_TRUE(config::load_cfg().empty());
    EXPECT_EQ(config::lawo_on_key(), "MF3");
    EXPECT_EQ(ensure(), "[INFO config] wrote default config to " + cfg_file().string() + "\n");
    EXPECT_EQ(read_bytes(cfg_file()), config::DEFAULT_CFG_TEXT);
    EXPECT_EQ(config::lawo_on_key(), "MF3");
    EXPECT_EQ(config::lawo_pfl_key(), "MF4");

    EXPECT_EQ(ensure(), "") << "a second start neither writes nor logs";
    EXPECT_EQ(read_bytes(cfg_file()), config::DEFAULT_CFG_TEXT);
}

// Whether the block is added depends on lawo_on having a value once parsed, not on the word being
// in the text: a commented-out or empty lawo_on still gets the block, and LAWO_ON in capitals does
// not. A text that does not end in a line feed, the empty one included, gets one before the block.
// A lawo_pfl set earlier keeps its value, so MF9 survives the addition.
TEST_F(SiteConfigFile, AnOlderFileGetsTheBlock) {
    const std::string block(config::ADDED_CFG_BLOCK);
    const struct {
        const char* name;
        std::string before;
        std::string after;
        const char* on_key;
        const char* pfl_key;
    } cases[] = {
        {"only lawo_pfl", "lawo_pfl = MF9\n", "lawo_pfl = MF9\n" + block, "MF3", "MF9"},
        {"empty file", "", "\n" + block, "MF3", "MF4"},
        {"last line without a line feed", "lawo_pfl = MF9", "lawo_pfl = MF9\n" + block, "MF3", "MF9"},
        {"lawo_on commented out", "# lawo_on = MF5\n", "# lawo_on = MF5\n" + block, "MF3", "MF4"},
        {"lawo_on empty", "lawo_on =\n", "lawo_on =\n" + block, "MF3", "MF4"},
        {"lawo_on only a remark", "lawo_on = #MF5\n", "lawo_on = #MF5\n" + block, "MF3", "MF4"},
        {"lawo_on in capitals", "LAWO_ON = MF5a\n", "LAWO_ON = MF5a\n", "MF5a", "MF4"},
    };
    for (const auto& c : cases) {
        // The cases share one home, so each starts by putting its own text in place of what the
        // last one left.
        write_bytes(cfg_file(), c.before);
        const std::string log = ensure();
        EXPECT_EQ(read_bytes(cfg_file()), c.after) << c.name;
        // An unchanged file must go with a silent log, so the expected message follows from
        // comparing the two texts.
        EXPECT_EQ(log,
                  c.before == c.after ? "" : "[INFO config] added new keys to " + cfg_file().string() + "\n")
            << c.name;
        EXPECT_EQ(config::lawo_on_key(), c.on_key) << c.name;
        EXPECT_EQ(config::lawo_pfl_key(), c.pfl_key) << c.name;
        // A second run must find the lawo_on that the block brought. Otherwise the file would grow
        // by one block at each start.
        ensure();
        EXPECT_EQ(read_bytes(cfg_file()), c.after) << c.name << ": the next start changes nothing";
    }
}

TEST_F(SiteConfigFile, AFileThatIsNotUtf8IsLeftAlone) {
    // The byte 0xFF cannot occur in UTF-8. It spoils the whole file and not just its line, so
    // lawo_on falls back to MF3 and nothing is appended.
    const std::string bytes = "lawo_on = MF5\xff\n";
    write_bytes(cfg_file(), bytes);
    EXPECT_TRUE(config::load_cfg().empty());
    EXPECT_EQ(ensure(), "[WARN config] could not read " + cfg_file().string() +
                            ": stream did not contain valid UTF-8\n");
    EXPECT_EQ(read_bytes(cfg_file()), bytes);
    EXPECT_EQ(config::lawo_on_key(), "MF3");
    EXPECT_EQ(config::lawo_pfl_key(), "MF4");
}

TEST_F(SiteConfigFile, NeverWritesThroughASymbolicLink) {
    const std::filesystem::path elsewhere = home_ / "elsewhere.txt";
    // The target has no lawo_on, so a run that followed the link would append the block to it.
    // With lawo_on present the target would stay the same either way and prove nothing.
    write_bytes(elsewhere, "lawo_pfl = MF2a\n");
    std::filesystem::create_directories(data_dir());
    std::filesystem::create_symlink(elsewhere, cfg_file());
    EXPECT_TRUE(config::load_cfg().empty()) << "the link is not followed when reading either";
    EXPECT_EQ(ensure(), "[WARN config] could not read " + cfg_file().string() +
                            ": Too many levels of symbolic links\n");
    EXPECT_EQ(read_bytes(elsewhere), "lawo_pfl = MF2a\n");
    // The link must also not be replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(cfg_file()));
}

TEST_F(SiteConfigFile, ADataDirectoryThatCannotBeMadeLeavesDefaults) {
    // A plain file in the place of a parent folder makes creation fail for root too, which
    // permission bits would not do.
    write_bytes(home_ / "Library", "a file where a folder should be");
    EXPECT_EQ(ensure(), "[WARN config] could not create " + data_dir().string() + ": Not a directory\n");
    EXPECT_EQ(read_bytes(home_ / "Library"), "a file where a folder should be");
    EXPECT_EQ(config::lawo_on_key(), "MF3");
    EXPECT_EQ(config::lawo_pfl_key(), "MF4");
}

// A file whose metadata cannot be read may well exist: it is not replaced by the default text.
// Root may always look, so the look is taken by another user in a child process.
TEST_F(SiteConfigFile, AFileThatCannotBeLookedAtIsNotOverwritten) {
    const fs::path home = config_test::make_scratch_dir("/tmp", "config-other-user");
    // The other user must be able to pass through this folder to reach the ones below it.
    fs::permissions(home, fs::perms(0755));
    const fs::path folder = home / "Library/Application Support/Sorvendale/Tavilorne/Surface";
    fs::create_directories(folder);
    // Hands over each folder from the innermost up to, but not including, the scratch home. Giving
    // files away needs root, so without it the test stops here.
    for (fs::path part = folder; part != home; part = part.parent_path())
        ASSERT_EQ(::chown(part.c_str(), 65534, 65534), 0);
    fs::permissions(folder, fs::perms(0600));  // readable, not searchable: no look at its files
    const fs::path log = home / "log.txt";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The switch of user cannot be undone, so it happens in a child. The child leaves through
    // _exit, which keeps it from running the rest of the tests or flushing output buffers copied
    // from the parent.
    if (child == 0) {
        // The log is opened before the switch, while the process may still create files in the
        // home, and the descriptor stays usable afterwards. The group is changed before the user,
        // because after setuid the right to change it is gone.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || ::dup2(fd, 2) < 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::setenv("HOME", home.c_str(), 1);
        config::ensure_cfg();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 0 says only that the set-up worked and ensure_cfg returned. What it did is judged
    // from the log and the folder.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_bytes(log),
              "[WARN config] could not stat " + (folder / "surface.cfg").string() + ": Permission denied\n");
    fs::permissions(folder, fs::perms(0700));
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing was written";
    fs::remove_all(home);
}

TEST_F(SiteConfigFile, MadeWithTheDefaultPermissionsLessTheMask) {
    // The mask belongs to the whole process, so it is set to a known value and put back
    // afterwards. With 022, folders asked for as 0777 become 0755 and files asked for as 0666
    // become 0644.
    const mode_t previous = ::umask(022);
    ensure();
    ::umask(previous);
    EXPECT_EQ(std::filesystem::status(data_dir()).permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(std::filesystem::status(home_ / "Library").permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(std::filesystem::status(cfg_file()).permissions(), std::filesystem::perms(0644));
}

}  // namespace
