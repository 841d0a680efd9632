#pragma once
// Test helpers: a fresh HOME per test (the data directory follows HOME on every call), whole-file
// reads and writes, and the credential store seen through secret-tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "config/data_dir.h"

namespace config_test {

inline std::filesystem::path make_scratch_dir(const std::string& parent, const std::string& label) {
    std::string pattern = parent + "/" + label + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A new folder in the test environment's own temporary folder (or /tmp outside it).
inline std::filesystem::path make_scratch_dir(const std::string& label) {
    const char* root = std::getenv("TAVILORNE_TEST_ROOT");
    return make_scratch_dir(root != nullptr ? root : "/tmp", label);
}

// Points HOME at a new empty folder for the test and puts the previous value back afterwards.
class ScratchHome : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* previous = std::getenv("HOME"))
            previous_home_ = previous;
        home_ = make_scratch_dir("config-home");
        ::setenv("HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        if (previous_home_)
            ::setenv("HOME", previous_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    [[nodiscard]] std::filesystem::path data_dir() const { return config::config_dir(); }
    [[nodiscard]] std::filesystem::path settings_file() const { return data_dir() / "settings.json"; }
    [[nodiscard]] std::filesystem::path cfg_file() const { return data_dir() / "surface.cfg"; }

    std::filesystem::path home_;

  private:
    std::optional<std::string> previous_home_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// What `secret-tool lookup kind dhd-token account ID` prints: the stored token, or nothing.
inline std::string secret_tool_token(const std::string& surface_id) {
    const std::string command = "secret-tool lookup kind dhd-token account '" + surface_id + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

}  // namespace config_test
