/*
 * Reaches the data directory by walking down from "/" or the working directory, one open folder at
 * a time, then reads, writes, lists and removes entries relative to that descriptor. UniqueFd owns
 * the descriptors on the way, and require_regular checks a file after it is opened and before its
 * content is used. Errors are turned into text right where a call fails, because errno does not
 * last.
 */
#include "config/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace config::files {
namespace {

// O_NONBLOCK keeps the open from hanging on a pipe nobody writes to, so require_regular gets the
// chance to refuse it. O_NOCTTY stops a terminal from becoming the controlling one.
constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
constexpr int WRITE_FLAGS = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

std::string describe(int error) {
    return std::generic_category().message(error);
}

// Must come before any other call that may change errno. In a return statement it runs before the
// local descriptors are closed.
std::string last_error() {
    return describe(errno);
}

struct Folder {
    std::string name;
    mode_t mode;
    bool guarded;  // one of our own folders under the shared fallback
};

// Splits the base at its slashes and drops empty parts, then adds the fixed segments. "/tmp" as
// the shared base gives tmp, unguarded with 0777, followed by five guarded folders with 0700.
std::vector<Folder> folders_of(const DataLocation& location) {
    std::vector<Folder> folders;
    std::string_view rest = location.base;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        if (!name.empty())
            folders.push_back({std::string(name), 0777, false});
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    for (const std::string_view segment : DATA_DIR_SEGMENTS)
        folders.push_back(
            {std::string(segment), mode_t(location.shared_base ? 0700 : 0777), location.shared_base});
    return folders;
}

std::optional<std::string> require_regular(int fd) {
    // Asks the open descriptor, not the name, so the entry cannot be exchanged between the check
    // and the use.
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return last_error();
    if (!S_ISREG(status.st_mode))
        return std::string("not a regular file");
    return std::nullopt;
}

std::optional<std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        // A write may take only part: of 10 bytes with 4 written, the last 6 go round again.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

// Closes the file, reporting the first failure of the writes or of the close itself.
std::optional<std::string> finish(UniqueFd file, std::optional<std::string> error) {
    // Released first, so the destructor does not close the same number twice. Some write errors
    // appear only at the close, so its result counts too.
    if (::close(file.release()) != 0 && !error)
        return last_error();
    return error;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        // The other object is left with -1, so just one of the two will close the descriptor.
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

OpenedDirectory open_data_dir(const DataLocation& location, Missing missing) {
    OpenedDirectory opened;
    const bool absolute = !location.base.empty() && location.base.front() == '/';
    UniqueFd current(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) {
        opened.error = last_error();
        return opened;
    }
    for (const Folder& folder : folders_of(location)) {
        // An entry that already exists is fine here, also when another process made it a moment
        // ago; the open below finds out whether it is a folder.
        if (missing == Missing::create && ::mkdirat(current.get(), folder.name.c_str(), folder.mode) != 0 &&
            errno != EEXIST) {
            opened.error = last_error();
            return opened;
        }
        // Links are refused only in the guarded folders. The base must allow them, since on macOS
        // /tmp is itself a symbolic link.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.guarded ? O_NOFOLLOW : 0);
        UniqueFd next(::openat(current.get(), folder.name.c_str(), flags));
        if (!next.valid()) {
            opened.absent = errno == ENOENT;
            opened.error = last_error();
            return opened;
        }
        if (folder.guarded) {
            struct stat status {};
            if (::fstat(next.get(), &status) != 0) {
                opened.error = last_error();
                return opened;
            }
            // Mode 0755 passes, while 0775 is refused for its group write bit. Checking the opened
            // folder means the one tested is the one used next.
            if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
                opened.error = "folder " + folder.name + " belongs to another user or is writable by others";
                return opened;
            }
        }
        // Closes the parent, and the next name is looked up in the folder just opened.
        current = std::move(next);
    }
    opened.fd = std::move(current);
    return opened;
}

FileContent read_file(int directory, const std::string& name) {
    FileContent content;
    UniqueFd file(::openat(directory, name.c_str(), READ_FLAGS));
    if (!file.valid()) {
        content.absent = errno == ENOENT;
        content.error = last_error();
        return content;
    }
    if (auto error = require_regular(file.get())) {
        content.error = *error;
        return content;
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            content.error = last_error();
            return content;
        }
        if (got == 0)
            break;
        // Counts the bytes really read, so a file that grows meanwhile is limited too. Exactly
        // MAX_FILE_BYTES passes; one byte more gives EFBIG.
        if (bytes.size() + static_cast<std::size_t>(got) > MAX_FILE_BYTES) {
            content.error = describe(EFBIG);
            return content;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // Set only after a complete read, so an empty file gives an empty string, which differs from
    // no value.
    content.bytes = std::move(bytes);
    return content;
}

std::optional<std::string> write_file(int directory, const std::string& name, std::string_view bytes,
                                      Creation creation, Durability durability) {
    // create_new fails when the name exists. Otherwise an existing file is emptied as it is
    // opened, and a later failure does not bring its old content back.
    const int flags = WRITE_FLAGS | O_CREAT | (creation == Creation::create_new ? O_EXCL : O_TRUNC);
    UniqueFd file(::openat(directory, name.c_str(), flags, 0666));
    if (!file.valid())
        return last_error();
    std::optional<std::string> error = require_regular(file.get());
    if (!error)
        error = write_all(file.get(), bytes);
    // Synced after the last write and before the close, and skipped once something has failed.
    if (!error && durability == Durability::synced && ::fsync(file.get()) != 0)
        error = last_error();
    return finish(std::move(file), std::move(error));
}

std::optional<std::string> append_file(int directory, const std::string& name, std::string_view bytes) {
    // Without O_CREAT a missing file is an error. O_APPEND places each write at the current end,
    // even when the file has grown since it was opened.
    UniqueFd file(::openat(directory, name.c_str(), WRITE_FLAGS | O_APPEND));
    if (!file.valid())
        return last_error();
    std::optional<std::string> error = require_regular(file.get());
    if (!error)
        error = write_all(file.get(), bytes);
    return finish(std::move(file), std::move(error));
}

std::optional<std::string> replace_file(int directory, const std::string& from, const std::string& to) {
    if (::renameat(directory, from.c_str(), directory, to.c_str()) != 0)
        return last_error();
    // The rename itself is done; a folder that cannot be synced only weakens durability.
    (void)::fsync(directory);
    return std::nullopt;
}

EntryNames entry_names(int directory) {
    EntryNames entries;
    // The listing gets a descriptor of its own, so the caller's keeps its offset and stays open.
    const int own = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        entries.error = last_error();
        return entries;
    }
    // From here on the listing owns the descriptor and closedir closes it; only when this call
    // fails is it closed by hand.
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        entries.error = last_error();
        ::close(own);
        return entries;
    }
    ::rewinddir(listing);
    for (;;) {
        // A null from readdir means either the end or a failure, and only a cleared errno tells
        // them apart. Names read before a failure stay in the result beside the error.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0)
                entries.error = last_error();
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            entries.names.emplace_back(name);
    }
    ::closedir(listing);
    return entries;
}

Removal remove_regular_file(int directory, const std::string& name) {
    struct stat status {};
    if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {false, last_error()};
    // Neither removed nor an error: links and folders are left alone. A missing entry, in
    // contrast, has already returned an error above.
    if (!S_ISREG(status.st_mode))
        return {};
    if (::unlinkat(directory, name.c_str(), 0) != 0)
        return {false, last_error()};
    return {true, {}};
}

FileStatus file_status(int directory, const std::string& name) {
    struct stat status {};
    if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return {Presence::present, {}};
    // Only ENOENT proves absence. Other errors, such as a denied search, give unknown, so a caller
    // does not take an unreachable file for a missing one.
    if (errno == ENOENT)
        return {Presence::absent, {}};
    return {Presence::unknown, last_error()};
}

}  // namespace config::files
