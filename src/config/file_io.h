#pragma once
// File access inside the data directory, always relative to an open folder so that a name is
// never resolved twice.  Files are opened without following a symbolic link and must be regular
// files.  Under the shared "/tmp" fallback the program's own folders are made private (0700) and a
// folder that is a symbolic link, belongs to another user or is writable by others is refused.
// Failures come back as the system's description of the error.  Safe from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/data_dir.h"

namespace config::files {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    int release();

  private:
    int fd_ = -1;
};

enum class Missing { create, leave };

struct OpenedDirectory {
    UniqueFd fd;
    std::string error;    // set when fd is not valid
    bool absent = false;  // a folder of the path does not exist (Missing::leave only)
};

// Opens the data directory folder by folder, creating the missing ones when asked (all parents
// included; read, write and search for everyone less the file-creation mask, 0700 under "/tmp").
[[nodiscard]] OpenedDirectory open_data_dir(const DataLocation& location, Missing missing);

// Longest file the reader takes; a longer one counts as unreadable.
inline constexpr std::size_t MAX_FILE_BYTES = 64 * 1024 * 1024;

struct FileContent {
    std::optional<std::string> bytes;
    std::string error;    // set when bytes is empty
    bool absent = false;  // the file does not exist
};

[[nodiscard]] FileContent read_file(int directory, const std::string& name);

enum class Creation { create_or_empty, create_new };
enum class Durability { in_place, synced };

// Writes `bytes` as the whole file.  Nothing on success.
[[nodiscard]] std::optional<std::string> write_file(int directory, const std::string& name,
                                                    std::string_view bytes, Creation creation,
                                                    Durability durability);

// Adds `bytes` at the end of an existing file.  Nothing on success.
[[nodiscard]] std::optional<std::string> append_file(int directory, const std::string& name,
                                                     std::string_view bytes);

// Moves `from` over `to` in one step and makes the folder's new entry durable.  Nothing on success.
[[nodiscard]] std::optional<std::string> replace_file(int directory, const std::string& from,
                                                      const std::string& to);

// The names in the folder, "." and ".." left out, or the error text.
struct EntryNames {
    std::vector<std::string> names;
    std::string error;  // set when the folder could not be read
};

[[nodiscard]] EntryNames entry_names(int directory);

struct Removal {
    bool removed = false;  // false as well for an entry that is not a regular file, which stays
    std::string error;     // set when a regular file could not be removed, or not be looked at
};

// Removes the entry when it is a regular file.
[[nodiscard]] Removal remove_regular_file(int directory, const std::string& name);

enum class Presence { present, absent, unknown };

struct FileStatus {
    Presence presence = Presence::unknown;
    std::string error;  // set when presence is unknown
};

// The entry's own metadata (a symbolic link counts as present).
[[nodiscard]] FileStatus file_status(int directory, const std::string& name);

}  // namespace config::files
