// Files that another program holds open, which Windows (unlike Linux) refuses to replace or,
// without sharing, to read: waited for within the patience, and no longer.
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"
#include "support/file_holder_windows.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace

TEST(FilesHeldOpen, ReplaceWaitsUntilTheOtherProgramLetsGo) {
    TempDir dir;
    const auto target = dir.path() / "Банк_40702810000000000001.txt";
    for (auto sharing : {FileHolder::Sharing::All, FileHolder::Sharing::None}) {
        SCOPED_TRACE(sharing == FileHolder::Sharing::All ? "reader" : "exclusive holder");
        ASSERT_TRUE(write_file_whole(target, "old"));
        FileHolder holder(target, sharing);
        ASSERT_TRUE(holder.holding());
        holder.release_after(300ms);
        const auto start = std::chrono::steady_clock::now();
        auto replaced = replace_file_atomically(target, "new", FileAccess::OwnerOnly);
        ASSERT_TRUE(replaced) << replaced.error();
        // Not done before the holder let go: the rename was refused until then.
        EXPECT_GE(since(start), 250ms);
        EXPECT_EQ(read_file_whole(target).value_or(""), "new");
        EXPECT_EQ(entries_in(dir.path()), 1u);
    }
}

TEST(FilesHeldOpen, ReplaceGivesUpAfterThePatienceAndLeavesNoTemporary) {
    TempDir dir;
    const auto target = dir.path() / "mail_state.json";
    ASSERT_TRUE(write_file_whole(target, "old"));
    SharingPatienceForTest patience(200ms);
    FileHolder holder(target, FileHolder::Sharing::All);
    ASSERT_TRUE(holder.holding());
    auto replaced = replace_file_atomically(target, "new", FileAccess::OwnerOnly);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), windows_error_text(ERROR_ACCESS_DENIED));
    holder.release();
    EXPECT_EQ(read_file_whole(target).value_or(""), "old");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FilesHeldOpen, ReadWaitsForAHolderThatLetsNobodyIn) {
    TempDir dir;
    const auto file = dir.path() / "sber_config.json";
    ASSERT_TRUE(write_file_whole(file, "{}"));
    {
        FileHolder holder(file, FileHolder::Sharing::None);
        ASSERT_TRUE(holder.holding());
        holder.release_after(300ms);
        const auto start = std::chrono::steady_clock::now();
        auto bytes = read_file_whole(file);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(*bytes, "{}");
        EXPECT_GE(since(start), 250ms);
    }
    SharingPatienceForTest patience(200ms);
    FileHolder holder(file, FileHolder::Sharing::None);
    auto refused = read_file_whole(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), windows_error_text(ERROR_SHARING_VIOLATION));
}

// A refusal that no other program's handle causes is not waited for: with a minute of patience,
// each of these still fails at once.
TEST(FilesHeldOpen, LastingRefusalsAreNotWaitedFor) {
    TempDir dir;
    SharingPatienceForTest patience(60s);
    const auto folder = dir.path() / "папка";
    fs::create_directories(folder / "inside");
    const auto read_only = dir.path() / "read-only.json";
    ASSERT_TRUE(write_file_whole(read_only, "old"));
    ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(replace_file_atomically(folder, "new"));
    EXPECT_FALSE(read_file_whole(folder));
    EXPECT_FALSE(read_file_whole(dir.path() / "missing.json"));
    auto over_read_only = replace_file_atomically(read_only, "new");
    EXPECT_LT(since(start), 30s);

    // Whether the system lets a read-only file be replaced is its own affair; the bytes are
    // either the old or the new ones, and no temporary stays.
    EXPECT_EQ(read_file_whole(read_only).value_or(""), over_read_only ? "new" : "old");
    SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(entries_in(dir.path()), 2u);
}
