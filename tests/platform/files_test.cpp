#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
fs::path fresh_dir(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("quarrow-platform-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}
} // namespace

TEST(Files, AtomicReplaceWritesOwnerOnlyAndLeavesNoTemporary) {
    auto dir = fresh_dir("atomic");
    auto file = dir / "state.json";
    ASSERT_TRUE(write_file_whole(file, "old").has_value());
    ::chmod(file.c_str(), 0644);
    auto written = replace_file_atomically(file, "new bytes", FileAccess::OwnerOnly);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file_whole(file).value(), "new bytes");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(Files, FailedReplaceLeavesTargetAndNoTemporary) {
    auto dir = fresh_dir("failed");
    // A non-empty folder in the target's place: the final rename fails even for root.
    auto target = dir / "state.json";
    fs::create_directories(target / "inside");
    auto written = replace_file_atomically(target, "new", FileAccess::OwnerOnly);
    EXPECT_FALSE(written);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(Files, ReadErrorsCarryTheSystemText) {
    auto missing = read_file_whole("/nonexistent/quarrow/file");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_FALSE(read_file_whole(fs::temp_directory_path()));
}

TEST(Process, RunsAnArgumentVectorWithoutAShell) {
    auto result = run_and_capture({"printf", "%s", "a b; echo injected"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->output, "a b; echo injected");
}
