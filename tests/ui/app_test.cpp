#include "fake_mail_jobs.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "ui/app.hpp"

#include <gtest/gtest.h>

namespace {

TEST(StubCreateFile, CreatesAnEmptyNumberedFileInTheApplicationFolder) {
    TempDir dir;
    App app(dir.path(), FakeMailJobs{}.jobs());
    app.stub_error = "прошлая ошибка";
    stub_create_file(app);
    ASSERT_TRUE(app.stub_last_file.has_value());
    auto name = path_to_utf8(app.stub_last_file->filename());
    EXPECT_TRUE(name.starts_with("выписка_") && name.ends_with(".txt")) << name;
    EXPECT_EQ(app.stub_last_file->parent_path(), dir.path());
    EXPECT_EQ(std::filesystem::file_size(*app.stub_last_file), 0u);
    EXPECT_EQ(app.stub_count, 1u);
    EXPECT_EQ(app.stub_error, std::nullopt);
}

TEST(StubCreateFile, ReplacesTheContentOfAFileOfTheSameName) {
    TempDir dir;
    App app(dir.path(), FakeMailJobs{}.jobs());
    stub_create_file(app);
    ASSERT_TRUE(app.stub_last_file);
    ASSERT_TRUE(write_file_whole(*app.stub_last_file, "старое содержимое"));
    auto first = *app.stub_last_file;
    stub_create_file(app);
    // Within the same second the same file is made again; a later second gives a new one.
    EXPECT_EQ(std::filesystem::file_size(first), app.stub_last_file == first ? 0u : 33u);
    EXPECT_EQ(app.stub_count, 2u);
}

TEST(StubCreateFile, FailureKeepsTheLastFileAndCount) {
    TempDir dir;
    auto blocker = dir.path() / "file";
    ASSERT_TRUE(write_file_whole(blocker, "x"));
    App app(blocker, FakeMailJobs{}.jobs());
    app.stub_count = 3;
    app.stub_last_file = "прежний.txt";
    stub_create_file(app);
    ASSERT_TRUE(app.stub_error.has_value());
    EXPECT_TRUE(app.stub_error->starts_with("не удалось создать файл: ")) << *app.stub_error;
    EXPECT_EQ(app.stub_count, 3u);
    EXPECT_EQ(app.stub_last_file, std::filesystem::path("прежний.txt"));
}

TEST(AppNew, StartsOnTheHomeTabWithTheStoredMailSettings) {
    TempDir dir;
    MailSettings stored;
    stored.host = "imap.example.ru";
    stored.auto_minutes = 15;
    ASSERT_TRUE(save_mail_settings(stored, dir.path()));
    App app(dir.path(), FakeMailJobs{}.jobs());
    EXPECT_EQ(app.mail.settings, stored);
    EXPECT_EQ(app.tab, 0);
    EXPECT_EQ(app.greeting_name, "мир");
    EXPECT_FALSE(app.mail.busy);
    EXPECT_EQ(app.mail.next_auto, std::nullopt);
}

} // namespace
