#pragma once
// A fresh temporary folder per test, removed at the end.

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include "support/test_env.hpp"

class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        m_path = std::filesystem::temp_directory_path() / ("quarrow-" + name + "-" + std::to_string(test_process_id()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
