/*
 * Checks for an update and installs it on request. check_update parses the version file and stores
 * the offered URL and digest in last_offer; run_update accepts only that pair, so a check has to
 * come first in the same process. The rest runs in a fixed order: download into memory, digest
 * check, write to a new folder, open, exit request. A failing step returns its error text and
 * stops the rest, so the program keeps running unless the opener reported no error.
 */
#include "services/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/context.h"
#include "logging/log.h"
#include "services/digest.h"
#include "services/http_client.h"
#include "services/site.h"
#include "services/text.h"

namespace services {
namespace {

constexpr std::string_view VERSION_FILE = "/updates/surface/macos_version.txt";
constexpr std::string_view DEFAULT_IMAGE = "/updates/surface/Tavilorne_Surface_Setup.dmg";

// What the last check offered; run_update takes nothing else.
struct Offer {
    std::string url;
    std::string sha256;
};

std::mutex offer_lock;
std::optional<Offer> last_offer;

void remember(const UpdateStatus& status) {
    const std::lock_guard hold(offer_lock);
    // The newest check replaces the earlier offer even when it failed, so an older pair is then
    // refused unless it is equal.
    last_offer = Offer{status.url, status.sha256};
}

// Compares byte for byte, before run_update trims the digest, and is false until a check has run.
// The lock is released on return, so it is not held during the download.
bool was_offered(const std::string& url, const std::string& sha256) {
    const std::lock_guard hold(offer_lock);
    return last_offer && last_offer->url == url && last_offer->sha256 == sha256;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Lowers ASCII letters only ('A' is 65, 'a' is 97), which is enough for hexadecimal digits
        // and independent of the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Owns one descriptor. Copying is off because two owners would close the same number twice; a
// negative value from a failed open is kept for the caller to test and is not closed.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closes now so that a late write error is seen; the system's error text or nothing.
    [[nodiscard]] std::optional<std::string> close_checked() {
        const int fd = fd_;
        // Cleared before closing, even if close fails: the number may already belong to another
        // thread's file when the destructor runs.
        fd_ = -1;
        if (::close(fd) != 0)
            return system_text(errno);
        return std::nullopt;
    }

  private:
    int fd_;
};

struct Written {
    std::string path;
    std::optional<std::string> error;
};

// A fresh folder only this user can enter (mkdtemp: 0700, a name nobody chose before), and the
// image created in it with O_EXCL and O_NOFOLLOW through the folder's own descriptor.
Written write_image(const std::string& name, std::string_view bytes) {
    std::error_code ignored;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
    // mkdtemp overwrites the six X's in place, so it needs a writable string, which afterwards
    // holds the real folder name. temp_directory_path gives an empty path on error, hence "/tmp".
    std::string folder_template =
        (temporary.empty() ? std::filesystem::path("/tmp") : temporary) / "tavilorne-update-XXXXXX";
    if (::mkdtemp(folder_template.data()) == nullptr)
        return {{}, system_text(errno)};
    const std::string folder = folder_template;
    // Callers build the error text from errno before this runs, so the clean-up cannot change it.
    // The file is removed first, because rmdir takes only an empty folder.
    const auto give_up = [&](std::string error) {
        ::unlinkat(AT_FDCWD, (folder + "/" + name).c_str(), 0);
        ::rmdir(folder.c_str());
        return Written{{}, std::move(error)};
    };
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0)
        return give_up(system_text(errno));
    Descriptor file(
        ::openat(directory.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return give_up(system_text(errno));
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        // An interrupted write stored nothing and is simply repeated.
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so EIO stands in; without this case the loop could run
        // forever.
        if (written <= 0)
            return give_up(system_text(written < 0 ? errno : EIO));
        // A write may be short: if 10 of 30 bytes were taken, the next round starts at the
        // eleventh.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Some write errors show up only at fsync or close, so both are checked before the path is
    // returned.
    if (::fsync(file.get()) != 0)
        return give_up(system_text(errno));
    if (auto error = file.close_checked())
        return give_up(std::move(*error));
    return {folder + "/" + name, std::nullopt};
}

}  // namespace

UpdateStatus check_update(const std::string& base) {
    const std::string default_url = base + std::string(DEFAULT_IMAGE);
    // Parsing an empty file first gives a complete status for the case that the request fails.
    UpdateStatus status = read_version_file({}, app::APP_VERSION, default_url);
    const auto response = http::request(base + std::string(VERSION_FILE), std::chrono::seconds(5));
    if (response && response->status >= 200 && response->status <= 399)
        status = read_version_file(response->body, app::APP_VERSION, default_url);
    remember(status);
    return status;
}

UpdateStatus check_update() {
    return check_update(site_endpoints().update_server);
}

std::optional<std::string> run_update(const std::string& url, const std::string& sha256,
                                      bridge::AppHandle& app, const platform::Opener& opener) {
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return "update URL must be http(s)://";
    if (!was_offered(url, sha256))
        return "update was not offered by the last update check";
    const auto response = http::request(url, std::chrono::seconds(30));
    if (!response)
        return "download failed";
    if (response->status < 200 || response->status > 299)
        return "HTTP " + std::to_string(response->status);
    const std::string expected(trim(sha256));
    // An offer without a digest can still match in was_offered; it is refused here, so unverified
    // bytes are not written to disk.
    if (expected.empty())
        return "update has no SHA-256 in version.txt — integrity not verified";
    const std::string actual = sha256_hex(response->body);
    // The published digest may be in upper case.
    if (!equal_ignoring_case(expected, actual))
        return "checksum mismatch: expected " + expected + ", got " + actual;
    logging::info("services", "update checksum verified (" + actual + ")");
    const Written image = write_image(image_file_name(url), response->body);
    if (image.error)
        return image.error;
    logging::info("services", "update saved to " + image.path + ", launching installer");
    // After an opener error the image stays on disk and no exit is requested.
    if (auto error = opener.open(image.path))
        return error;
    app.request_exit(0);
    return std::nullopt;
}

}  // namespace services
