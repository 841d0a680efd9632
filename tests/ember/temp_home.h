#pragma once
// A fresh, empty HOME for one test program, so that the data directory and surface.cfg start from
// nothing; removed again when it goes.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace ember::test {

class TempHome {
  public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavilorne-ember-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            ::setenv("HOME", path_.c_str(), 1);
        }
    }
    ~TempHome() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    [[nodiscard]] bool made() const { return !path_.empty(); }
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace ember::test
