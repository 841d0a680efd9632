/*
 * Checks where the data folder lies for a given HOME and how it is opened or created. The first
 * tests cover the path rules and a user's own home, where links and missing folders are accepted.
 * The SharedBase tests repeat the opening below a folder that everyone can write to, where links
 * and folders of others must be refused. All but the path table work on disk inside a scratch
 * home.
 */
#include "config/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/file_io.h"
#include "scratch_home.h"

namespace {

namespace fs = std::filesystem;
using config::DataLocation;
using config::files::Missing;

TEST(DataDir, FollowsHome) {
    // No leading slash, so the table can show that "/" gives one slash and an empty HOME gives a
    // relative path.
    const std::string tail = "Library/Application Support/Sorvendale/Tavilorne/Surface";
    const struct {
        const char* name;
        const char* home;
        std::string path;
        bool shared;
    } cases[] = {
        {"unset", nullptr, "/tmp/" + tail, true},
        {"not UTF-8", "/home/op\xff", "/tmp/" + tail, true},
        {"plain", "/home/op", "/home/op/" + tail, false},
        {"ending in a slash", "/home/op/", "/home/op/" + tail, false},
        {"root", "/", "/" + tail, false},
        {"empty: relative to the working directory", "", tail, false},
        {"non-ASCII", "/home/\u00e9l\u00e9onore", "/home/\u00e9l\u00e9onore/" + tail, false},
    };
    for (const auto& c : cases) {
        const DataLocation location = config::locate_data_dir(c.home);
        EXPECT_EQ(location.path, c.path) << c.name;
        EXPECT_EQ(location.shared_base, c.shared) << c.name;
    }
}

class DataDirOnDisk : public config_test::ScratchHome {};

TEST_F(DataDirOnDisk, HomeIsReadAgainOnEveryCall) {
    EXPECT_EQ(config::config_dir(),
              home_.string() + "/Library/Application Support/Sorvendale/Tavilorne/Surface");
    ::setenv("HOME", "/elsewhere", 1);
    EXPECT_EQ(config::config_dir(), "/elsewhere/Library/Application Support/Sorvendale/Tavilorne/Surface");
}

TEST_F(DataDirOnDisk, CreatesAMissingHomeAndLeavesNothingWhenOnlyReading) {
    // Two levels are missing here, "new" and "home". The order matters: both reading calls must
    // come before the creating one to prove that they leave nothing behind, and the last call
    // shows that reading works once the folders exist.
    const DataLocation location = config::locate_data_dir((home_ / "new" / "home").c_str());
    EXPECT_FALSE(config::files::open_data_dir(location, Missing::leave).fd.valid());
    EXPECT_TRUE(config::files::open_data_dir(location, Missing::leave).absent);
    EXPECT_FALSE(fs::exists(home_ / "new"));
    EXPECT_TRUE(config::files::open_data_dir(location, Missing::create).fd.valid());
    EXPECT_TRUE(fs::is_directory(location.path));
    EXPECT_TRUE(config::files::open_data_dir(location, Missing::leave).fd.valid());
}

TEST_F(DataDirOnDisk, AnEmptyHomeIsRelativeToTheWorkingDirectory) {
    const fs::path previous = fs::current_path();
    fs::current_path(home_);
    ::setenv("HOME", "", 1);
    EXPECT_EQ(config::config_dir(), "Library/Application Support/Sorvendale/Tavilorne/Surface");
    // The result is kept and checked only after the working directory is back. An ASSERT before
    // that point could return early and leave later tests in the scratch folder.
    const bool opened = config::files::open_data_dir(config::data_location(), Missing::create).fd.valid();
    fs::current_path(previous);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(fs::is_directory(home_ / "Library/Application Support/Sorvendale/Tavilorne/Surface"));
}

// Inside a user's own home a linked "Library" is followed and the folders appear in its target.
// The same link below the shared base is refused further down.
TEST_F(DataDirOnDisk, FoldersOfTheUserMayBeLinks) {
    fs::create_directories(home_ / "real-library");
    fs::create_directory_symlink(home_ / "real-library", home_ / "Library");
    EXPECT_TRUE(config::files::open_data_dir(config::data_location(), Missing::create).fd.valid());
    EXPECT_TRUE(fs::is_directory(home_ / "real-library" / "Application Support" / "Sorvendale"));
}

// The "/tmp" fallback, played in a sticky folder of its own so that the real /tmp stays untouched.
class SharedBase : public config_test::ScratchHome {
  protected:
    void SetUp() override {
        ScratchHome::SetUp();
        shared_ = home_ / "tmp";
        fs::create_directory(shared_);
        // Set separately because the umask would take bits away from the mode at creation.
        fs::permissions(shared_, fs::perms(01777));
        location_ = config::locate_data_dir(nullptr);
        location_.base = shared_.string();
        // Swaps the base in the path as well: dropping the four characters of "/tmp" leaves
        // "/Library/...", which goes behind the scratch folder.
        location_.path = shared_.string() + location_.path.substr(std::string("/tmp").size());
    }

    fs::path shared_;
    DataLocation location_;
};

TEST_F(SharedBase, OwnFoldersArePrivate) {
    // With umask 0 the 0700 has to come from the code under test; a umask of 077 would turn even
    // 0777 into 0700. It is restored before the ASSERT, which may leave the test.
    const mode_t previous = ::umask(0);
    const config::files::OpenedDirectory opened = config::files::open_data_dir(location_, Missing::create);
    ::umask(previous);
    ASSERT_TRUE(opened.fd.valid()) << opened.error;
    fs::path folder = shared_;
    for (const std::string_view segment : config::DATA_DIR_SEGMENTS) {
        folder /= segment;
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700)) << folder;
    }
}

// Each case plants its own "Library", the first folder below the base. Opening must then fail with
// a message and create nothing beneath it.
TEST_F(SharedBase, RefusesFoldersOthersCouldHaveMade) {
    const fs::path decoy = shared_ / "decoy";
    fs::create_directory(decoy);
    const struct {
        const char* name;
        void (*plant)(const fs::path& library, const fs::path& decoy);
    } cases[] = {
        {"a link to another folder",
         [](const fs::path& library, const fs::path& target) {
             fs::create_directory_symlink(target, library);
         }},
        {"another user's folder",
         [](const fs::path& library, const fs::path&) {
             fs::create_directory(library);
             // Giving a folder to another user needs root's rights on Linux, so this case depends
             // on the tests running with them.
             ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0);
         }},
        {"a folder others may write to",
         [](const fs::path& library, const fs::path&) {
             fs::create_directory(library);
             // Under a usual umask of 022 the new folder would have 0755 and nobody else could
             // write to it.
             fs::permissions(library, fs::perms(0777));
         }},
    };
    for (const auto& c : cases) {
        const fs::path library = shared_ / "Library";
        // Removes the link itself and not its target, so the decoy is still there for the next
        // case.
        fs::remove_all(library);
        c.plant(library, decoy);
        const config::files::OpenedDirectory opened =
            config::files::open_data_dir(location_, Missing::create);
        EXPECT_FALSE(opened.fd.valid()) << c.name;
        EXPECT_FALSE(opened.error.empty()) << c.name;
        // Catches folders created through the link before the refusal.
        EXPECT_TRUE(fs::is_empty(decoy)) << c.name;
        // With an error code, a path that cannot be examined counts as not existing instead of
        // throwing.
        std::error_code ignored;
        EXPECT_FALSE(fs::exists(library / "Application Support", ignored)) << c.name;
    }
}

}  // namespace
