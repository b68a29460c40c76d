// Test fixtures for code that reads and writes files: a fresh, empty folder per
// test (optionally made the working folder), removed afterwards, and whole-file
// reads and writes that bypass the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace velmora::test {

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_all(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder in `dir` for each test.
struct TempFolder : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

// The same, and the test runs with it as the working folder, where the store's
// fixed relative paths point.
struct InTempFolder : TempFolder {
    std::filesystem::path previous;
    void SetUp() override {
        TempFolder::SetUp();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        TempFolder::TearDown();
    }
};

}  // namespace velmora::test
