#pragma once
// Temporary files for tests, removed with the fixture.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

class TempDirTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // A new folder each time, so that test programs run side by side (say a sanitizer build
        // beside the plain one) never share one.
        std::random_device random;
        do {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "-%08x", random());
            dir_ =
                std::filesystem::temp_directory_path() /
                (std::string("zorvane-") + info->test_suite_name() + "-" + info->name() + suffix);
        } while (!std::filesystem::create_directory(dir_));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};
