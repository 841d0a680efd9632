#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "services/digest.h"
#include "services/update.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using services::version_key;

// The key is major * 10000 + minor * 100 + patch; in the two-part form the digits after the dot
// are the last two fields together. So 35.10.16 gives 350000 + 1000 + 16 = 351016, equal to
// 35.1016, and 35.100.0 carries over to 360000. The two-part form needs exactly four digits there,
// so 35.101 and 35.+016 have no key, although the three-part form takes plus signs.
TEST(VersionKey, ReadsBothFormsAndRefusesTheRest) {
    // The long numbers sit at the 64-bit limit: 1844674407370955 * 10000 = 18446744073709550000
    // still fits, and a major one higher does not. Other rows overflow in the minor product or the
    // final sum. They must give no key, because a wrapped number would compare as some other
    // version.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"35.1016", 351016},
        {"35.10.16", 351016},
        {" 35.10.16\t", 351016},
        {"36.0.0", 360000},
        {"35.100.0", 360000},
        {"+35.+10.+16", 351016},
        {"0.0.0", 0},
        {"35.0016", 350016},
        {"35.1017", 351017},
        {"35.101", std::nullopt},
        {"35.10160", std::nullopt},
        {"35a.1017", std::nullopt},
        {"35.+016", std::nullopt},
        {"35", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"35..16", std::nullopt},
        {"35.-1.16", std::nullopt},
        {"", std::nullopt},
        {"+.1.1", std::nullopt},
        {"18446744073709551615.0.0", std::nullopt},
        {"1844674407370955.0.0", 18446744073709550000u},
        {"1844674407370956.0.0", std::nullopt},
        {"1.18446744073709551615.0", std::nullopt},
        {"0.0.18446744073709551615", 18446744073709551615u},
        {"1.0.18446744073709551615", std::nullopt},
        {"99999999999999999999.1016", std::nullopt},
    };
    for (const auto& [text, key] : cases)
        EXPECT_EQ(version_key(text), key) << text;
}

// The lines are version, image URL and digest, in that order; blanks and CR around them are
// dropped and later lines ignored. An empty or absent URL line gives the fallback, and an absent
// digest stays empty.
TEST(VersionFile, LinesGiveLatestImageAndDigest) {
    const std::string fallback = "https://u/updates/surface/Tavilorne_Surface_Setup.dmg";
    struct Case {
        const char* body;
        bool available;
        const char* latest;
        const char* url;
        const char* sha256;
    };
    // A version without a key is still reported as latest but is not available, even when a URL
    // follows it. In the last row a byte that is not UTF-8 becomes the three bytes of U+FFFD. That
    // literal is split because the digits 36 would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"35.1017", true, "35.1017", fallback.c_str(), ""},
        {"35.1017\n", true, "35.1017", fallback.c_str(), ""},
        {"35.10.16", false, "35.10.16", fallback.c_str(), ""},
        {"35.1016", false, "35.1016", fallback.c_str(), ""},
        {"35.1015", false, "35.1015", fallback.c_str(), ""},
        {"36.0.0\nhttps://x/S.dmg\nABCDEF", true, "36.0.0", "https://x/S.dmg", "ABCDEF"},
        {"  36.0.0 \r\n https://x/S.dmg\t\r\n abc \r\nignored\n", true, "36.0.0", "https://x/S.dmg", "abc"},
        {"36.0.0\n\nabc", true, "36.0.0", fallback.c_str(), "abc"},
        {"35.101\nhttps://x/S.dmg", false, "35.101", "https://x/S.dmg", ""},
        {"35a.1017", false, "35a.1017", fallback.c_str(), ""},
        {"", false, "", fallback.c_str(), ""},
        {"\xff"
         "36.0.0",
         false,
         "\xef\xbf\xbd"
         "36.0.0",
         fallback.c_str(), ""},
    };
    for (const Case& c : cases) {
        const services::UpdateStatus status = services::read_version_file(c.body, "35.1016", fallback);
        EXPECT_EQ(status.available, c.available) << c.body;
        EXPECT_EQ(status.current, "35.1016");
        EXPECT_EQ(status.latest, c.latest) << c.body;
        EXPECT_EQ(status.url, c.url) << c.body;
        EXPECT_EQ(status.sha256, c.sha256) << c.body;
    }
}

// Compares the text, not the values, so key order counts. url stands before sha256, which a JSON
// type that sorts its keys would not produce.
TEST(VersionFile, StatusKeysStandInTheirOrder) {
    const services::UpdateStatus status{true, "35.1016", "36.0.0", "https://x/a.dmg", "ab"};
    EXPECT_EQ(
        services::to_json(status).dump(),
        R"({"available":true,"current":"35.1016","latest":"36.0.0","url":"https://x/a.dmg","sha256":"ab"})");
}

// A query gives the fixed name even when the path ends in .dmg, while a fragment stays with its #
// replaced. A leading dot becomes an underscore, so ".." turns into "_." and cannot name a parent
// folder. Replacement goes byte by byte: the two UTF-8 bytes of ü give two underscores.
TEST(ImageFileName, LastSegmentOrTheFixedName) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://x/updates/Setup.dmg", "Setup.dmg"},
        {"https://x/get?id=5", "Tavilorne_Surface_Update.dmg"},
        {"https://x/dir/", "Tavilorne_Surface_Update.dmg"},
        {"https://x/a/b.dmg?sig=1", "Tavilorne_Surface_Update.dmg"},
        {"https://x/a/b.dmg#frag", "b.dmg_frag"},
        {"https://x/..", "_."},
        {"https://x/.hidden", "_hidden"},
        {"https://x/My%20Setup.dmg", "My_20Setup.dmg"},
        {"https://x/a\\b.dmg", "a_b.dmg"},
        {"https://x/Sürf.dmg", "S__rf.dmg"},
        {"https://x/v1.2+3-rc_1.dmg", "v1.2+3-rc_1.dmg"},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(services::image_file_name(url), name) << url;
    // Long names are cut: 300 letters come back as 200.
    EXPECT_EQ(services::image_file_name("https://x/" + std::string(300, 'a')).size(), 200u);
}

class Update : public ::testing::Test {
  protected:
    // One peer serves the whole suite, which saves a process start and a wait for ports in each
    // test. It is made before SetUp changes TMPDIR, so its folder lies outside tmp_. Files served
    // by one test remain for the next.
    static void SetUpTestSuite() { peer_ = new services_test::HttpsPeer(); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }

    // Directs temporary files of the code under test into tmp_, where images() can find what
    // run_update leaves behind.
    void SetUp() override {
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
        opener_ = services_test::write_recorder(tmp_.path(), record_);
    }
    // Without this, the next test would build its own TempDir under a TMPDIR that has already been
    // deleted.
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // Offers `image_url` (and its digest) through a fresh check of the peer's version file.
    services::UpdateStatus offer(const std::string& image_url, const std::string& sha256) {
        // 99.0.0 has the key 990000, above 351016, so the offer counts as newer. An empty sha256
        // leaves the third line blank, which is how a test offers an image without a digest.
        peer_->serve("/updates/surface/macos_version.txt", "99.0.0\n" + image_url + "\n" + sha256 + "\n");
        return services::check_update(peer_->base("https"));
    }

    // Lists the regular files at any depth below tmp_, except the opener script that SetUp puts
    // there. An empty result means no image or partial download was left.
    std::vector<std::string> images() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_.path())) {
            if (entry.is_regular_file() && entry.path().filename() != "opener")
                found.push_back(entry.path().string());
        }
        return found;
    }

    static services_test::HttpsPeer* peer_;
    services_test::TempDir tmp_;
    // A folder apart from tmp_, so the opener's record is not counted by images(). It must be
    // declared before record_, whose initializer uses its path.
    services_test::TempDir records_;
    std::string record_ = records_.path() + "/opened";
    std::string opener_;
    services_test::RecordingApp app_;
};
services_test::HttpsPeer* Update::peer_ = nullptr;

TEST_F(Update, CheckReadsTheServersVersionFile) {
    const std::string base = peer_->base("https");
    const std::string fallback = base + "/updates/surface/Tavilorne_Surface_Setup.dmg";
    struct Case {
        const char* name;
        std::string body;
        std::string status;
        bool available;
        std::string latest, url, sha256;
    };
    // The status text is a code, optionally followed by header lines. A 302 answer is used for its
    // own body and its Location is not followed, while a 404 body is ignored: latest stays empty
    // and url keeps the default.
    const Case cases[] = {
        {"one line, newer", "35.1017\n", "", true, "35.1017", fallback, ""},
        {"same version, other form", "35.10.16\n", "", false, "35.10.16", fallback, ""},
        {"three lines with CR LF", " 36.0.0 \r\nhttps://x/S.dmg\r\nABC\r\n", "", true, "36.0.0",
         "https://x/S.dmg", "ABC"},
        {"302 is still read", "36.0.0\n", "302\nLocation: https://elsewhere/", true, "36.0.0", fallback, ""},
        {"404 keeps the defaults", "36.0.0\n", "404", false, "", fallback, ""},
        {"not comparable", "35.101\n", "", false, "35.101", fallback, ""},
    };
    for (const Case& c : cases) {
        peer_->serve("/updates/surface/macos_version.txt", c.body, c.status);
        const services::UpdateStatus status = services::check_update(base);
        EXPECT_EQ(status.available, c.available) << c.name;
        EXPECT_EQ(status.current, "35.1016") << c.name;
        EXPECT_EQ(status.latest, c.latest) << c.name;
        EXPECT_EQ(status.url, c.url) << c.name;
        EXPECT_EQ(status.sha256, c.sha256) << c.name;
    }
    // With no server listening, the check still returns a status, with the same defaults as a 404
    // and the URL built from the base it was given.
    const std::string nobody = "https://127.0.0.1:" + std::to_string(services_test::closed_port());
    const services::UpdateStatus none = services::check_update(nobody);
    EXPECT_FALSE(none.available);
    EXPECT_EQ(none.latest, "");
    EXPECT_EQ(none.url, nobody + "/updates/surface/Tavilorne_Surface_Setup.dmg");
    EXPECT_EQ(none.sha256, "");
}

TEST_F(Update, GoodImageIsWrittenOpenedAndEndsTheProgram) {
    // 131 is odd, so any 256 bytes in a row hold every byte value, starting 7, 138, 13. Zero bytes
    // and line ends are among them, so handling the image as text would show up in the comparison
    // below.
    std::string image(300000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 131 + 7) % 256);
    peer_->serve("/files/Setup.dmg", image);
    const std::string digest = services::sha256_hex(image);
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper case and surrounding blanks check that the digest is trimmed and compared without
    // regard to case.
    const services::UpdateStatus status = offer(peer_->base("https") + "/files/Setup.dmg", " " + upper + " ");
    ASSERT_TRUE(status.available);

    EXPECT_EQ(services::run_update(status.url, status.sha256, app_, platform::Opener(opener_)), std::nullopt);
    // app_ only records the request to exit, so the test goes on and can look at the result.
    EXPECT_EQ(app_.exit_code, 0);
    // The opener is a process of its own and may write its record after run_update has returned,
    // hence the wait.
    const auto opened = services_test::recorded_arguments(record_, 5s);
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(opened->size(), 1u);
    const std::string path = opened->front();
    EXPECT_EQ(std::filesystem::path(path).filename(), "Setup.dmg");
    EXPECT_EQ(services_test::read_file(path), image);

    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // The image lies in a new folder directly below TMPDIR, not in TMPDIR itself.
    EXPECT_EQ(folder.parent_path(), std::filesystem::path(tmp_.path()));
    struct stat info {};
    // lstat does not follow links, so a symbolic link in place of the folder or the file would
    // fail these checks. The folder is open to its owner alone, and the file gives group and
    // others no rights.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

// The rows fail at different stages: the URL scheme, the connection, the HTTP status, the digest
// and the server's certificate. The shared checks after the loop hold for all of them together.
TEST_F(Update, EveryFailureWritesAndOpensNothing) {
    const std::string image = "installer bytes";
    peer_->serve("/files/Setup.dmg", image);
    peer_->serve("/files/moved.dmg", "", "302\nLocation: /files/Setup.dmg");
    const std::string digest = services::sha256_hex(image);
    const std::string base = peer_->base("https");
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(services_test::closed_port()) + "/Setup.dmg";
    struct Case {
        const char* name;
        std::string url, sha256;
        std::string error;
    };
    const Case cases[] = {
        {"ftp", "ftp://x/Setup.dmg", digest, "update URL must be http(s)://"},
        {"upper-case scheme", "HTTPS://x/Setup.dmg", digest, "update URL must be http(s)://"},
        {"no server", closed, digest, "download failed"},
        {"missing image", base + "/files/none.dmg", digest, "HTTP 404"},
        {"redirect not followed", base + "/files/moved.dmg", digest, "HTTP 302"},
        {"no digest", base + "/files/Setup.dmg", "",
         "update has no SHA-256 in version.txt — integrity not verified"},
        {"digest one digit short", base + "/files/Setup.dmg", digest.substr(1),
         "checksum mismatch: expected " + digest.substr(1) + ", got " + digest},
        {"wrong digest", base + "/files/Setup.dmg", std::string(64, 'a'),
         "checksum mismatch: expected " + std::string(64, 'a') + ", got " + digest},
        {"untrusted server", peer_->base("untrusted") + "/files/Setup.dmg", digest, "download failed"},
    };
    // Each row is offered first, or run_update would stop at the offer check and not reach the
    // failure that the row is about.
    for (const Case& c : cases) {
        (void)offer(c.url, c.sha256);
        EXPECT_EQ(services::run_update(c.url, c.sha256, app_, platform::Opener(opener_)), c.error) << c.name;
    }
    EXPECT_EQ(app_.exit_code, -1);
    EXPECT_TRUE(images().empty());
    // Waits a little before deciding, since an opener started by mistake would need a moment to
    // write its record.
    EXPECT_FALSE(services_test::recorded_arguments(record_, 200ms).has_value());
}

// URL and digest must both match the offer. The calls change one at a time: another digest, the
// same URL with a query added, then another host with the right digest.
TEST_F(Update, OnlyTheLastOfferIsAccepted) {
    const std::string image = "installer bytes";
    peer_->serve("/files/Setup.dmg", image);
    const std::string digest = services::sha256_hex(image);
    const std::string url = peer_->base("https") + "/files/Setup.dmg";
    (void)offer(url, digest);
    const std::string refused = "update was not offered by the last update check";
    EXPECT_EQ(services::run_update(url, std::string(64, 'b'), app_, platform::Opener(opener_)), refused);
    EXPECT_EQ(services::run_update(url + "?x", digest, app_, platform::Opener(opener_)), refused);
    EXPECT_EQ(
        services::run_update("https://attacker.invalid/Setup.dmg", digest, app_, platform::Opener(opener_)),
        refused);
    (void)offer(peer_->base("https") + "/files/other.dmg", digest);
    // The pair that was valid above is refused once a second check has offered something else, so
    // offers do not add up.
    EXPECT_EQ(services::run_update(url, digest, app_, platform::Opener(opener_)), refused)
        << "a newer check replaces the offer";
    EXPECT_EQ(app_.exit_code, -1);
    EXPECT_TRUE(images().empty());
}

// URL, digest and offer are all good here, so the error comes from starting the opener and is the
// system's own text. The exit code stays at -1: the program keeps running when the image could not
// be opened.
TEST_F(Update, OpenerThatCannotStartIsReported) {
    const std::string image = "installer bytes";
    peer_->serve("/files/Setup.dmg", image);
    const services::UpdateStatus status =
        offer(peer_->base("https") + "/files/Setup.dmg", services::sha256_hex(image));
    EXPECT_EQ(services::run_update(status.url, status.sha256, app_,
                                   platform::Opener(tmp_.path() + "/no-such-opener")),
              "No such file or directory");
    EXPECT_EQ(app_.exit_code, -1);
}

}  // namespace
