#include "support/test_env.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {
fs::path fresh_dir(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("quarrow-platform-" + name + "-" + std::to_string(test_process_id()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}
} // namespace

TEST(Files, AtomicReplaceWritesOwnerOnlyAndLeavesNoTemporary) {
    auto dir = fresh_dir("atomic");
    auto file = dir / "state.json";
    ASSERT_TRUE(write_file_whole(file, "old").has_value());
    make_readable_by_all(file);
    auto written = replace_file_atomically(file, "new bytes", FileAccess::OwnerOnly);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file_whole(file).value(), "new bytes");
    EXPECT_TRUE(is_owner_only(file));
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

TEST(Files, CreateMakesOwnerOnlyFilesAndNeverReplacesOne) {
    auto dir = fresh_dir("create");
    auto created = create_file_whole(dir / "tokens.json", "secret", FileAccess::OwnerOnly);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(read_file_whole(dir / "tokens.json").value(), "secret");
    EXPECT_TRUE(is_owner_only(dir / "tokens.json"));

    // A file that appeared meanwhile (another start of the program) stays as it is.
    ASSERT_TRUE(write_file_whole(dir / "kept.json", "theirs"));
    EXPECT_FALSE(create_file_whole(dir / "kept.json", "ours", FileAccess::OwnerOnly));
    EXPECT_EQ(read_file_whole(dir / "kept.json").value(), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    fs::remove_all(dir);
}

// A folder of the system's own file system (where the tests' temporary folders are) is not taken
// for one without access rights: that would put a note into the log of every start.
TEST(Files, OrdinaryFolderKeepsAccessRights) {
    auto dir = fresh_dir("rights");
    auto protection = owner_only_protection_in(dir);
    EXPECT_TRUE(protection) << protection.error();
    fs::remove_all(dir);
}

TEST(Files, ReadErrorsCarryTheSystemText) {
    auto missing = read_file_whole(fs::temp_directory_path() /
                                   ("quarrow-missing-" + std::to_string(test_process_id())));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), missing_file_text());
    EXPECT_FALSE(read_file_whole(fs::temp_directory_path()));
}

TEST(Process, RunsAnArgumentVectorWithoutAShell) {
    // Blanks, quotes, backslashes, shell syntax and Cyrillic reach the program as they stand.
    const std::vector<std::string> args = {
        "a b; echo injected", "", "say \"hi\"", "C:\\dir\\", "a\\\\\"b", "$HOME %PATH% `x` | y", "выписка"};
    std::vector<std::string> command = {QUARROW_PRINT_ARGS};
    command.insert(command.end(), args.begin(), args.end());
    auto result = run_and_capture(command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    std::string expected;
    for (const auto& arg : args) expected += arg + '\0';
    EXPECT_EQ(result->output, expected);
}
