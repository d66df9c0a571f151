#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

TEST(AppDir, IsTheFolderOfTheRunningExecutable) {
    EXPECT_EQ(app_dir(), executable_path()->parent_path());
    EXPECT_EQ(startup_log_path_text(), path_to_utf8(app_dir() / "logs" / "startup.log"));
}

TEST(LogEntry, AppendsStampedLinesAndRecreatesTheFolder) {
    TempDir dir;
    auto logs = dir.path() / "logs";
    append_log_entry(logs, "startup.log", "2024-03-05 11:04:05", "первая");
    append_log_entry(logs, "startup.log", "2024-03-05 11:04:06", "ПАНИКА: a\nb");
    EXPECT_EQ(read_file_whole(logs / "startup.log").value(),
              "[2024-03-05 11:04:05] первая\n[2024-03-05 11:04:06] ПАНИКА: a\nb\n");
    fs::remove_all(logs); // deleted by the user while the program runs
    append_log_entry(logs, "startup.log", "2024-03-05 11:04:07", "снова");
    EXPECT_EQ(read_file_whole(logs / "startup.log").value(), "[2024-03-05 11:04:07] снова\n");
}

TEST(LogEntry, UnwritableFolderIsIgnored) {
    TempDir dir;
    // A file where the logs folder should be: nothing can be created, nothing is thrown.
    ASSERT_TRUE(write_file_whole(dir.path() / "logs", "x"));
    append_log_entry(dir.path() / "logs", "startup.log", "2024-03-05 11:04:05", "lost");
    EXPECT_EQ(read_file_whole(dir.path() / "logs").value(), "x");
}

TEST(Migration, CopiesOnlyMissingFilesInOrderAndKeepsSources) {
    TempDir dir;
    auto cwd = dir.path() / "cwd";
    auto app = dir.path() / "app";
    fs::create_directories(cwd);
    fs::create_directories(app);
    ASSERT_TRUE(write_file_whole(cwd / "sber_config.json", "from cwd"));
    ASSERT_TRUE(write_file_whole(cwd / "mail_state.json", "state"));
    ASSERT_TRUE(write_file_whole(cwd / "mail_config.json", "cwd mail"));
    ASSERT_TRUE(write_file_whole(app / "mail_config.json", "app mail"));
    ASSERT_TRUE(write_file_whole(cwd / "other.json", "not ours"));

    std::ostringstream report;
    migrate_config_files(cwd, app, report);
    EXPECT_EQ(report.str(), "перенесён sber_config.json: " + path_to_utf8(cwd / "sber_config.json") + " -> " +
                                path_to_utf8(app / "sber_config.json") + "\nперенесён mail_state.json: " +
                                path_to_utf8(cwd / "mail_state.json") + " -> " +
                                path_to_utf8(app / "mail_state.json") + "\n");
    EXPECT_EQ(read_file_whole(app / "mail_config.json").value(), "app mail");
    EXPECT_EQ(read_file_whole(cwd / "sber_config.json").value(), "from cwd");
    EXPECT_FALSE(fs::exists(app / "other.json"));

    std::ostringstream again;
    migrate_config_files(cwd, app, again);
    EXPECT_EQ(again.str(), "");
}

TEST(Migration, SameFolderWrittenDifferentlyMigratesNothing) {
    TempDir dir;
    ASSERT_TRUE(write_file_whole(dir.path() / "sber_config.json", "x"));
    for (auto from : {dir.path(), fs::path(path_to_utf8(dir.path()) + "/"),
                      fs::path(path_to_utf8(dir.path().parent_path()) + "//" + path_to_utf8(dir.path().filename()))}) {
        std::ostringstream report;
        migrate_config_files(from, dir.path(), report);
        EXPECT_EQ(report.str(), "") << from;
    }
}

TEST(Migration, FailedCopyGoesOnWithTheNext) {
    TempDir dir;
    auto cwd = dir.path() / "cwd";
    auto app = dir.path() / "app";
    fs::create_directories(cwd / "sber_config.json"); // a folder: its copy fails
    fs::create_directories(app);
    ASSERT_TRUE(write_file_whole(cwd / "mail_config.json", "m"));
    std::ostringstream report;
    migrate_config_files(cwd, app, report);
    EXPECT_EQ(read_file_whole(app / "mail_config.json").value(), "m");
    EXPECT_EQ(report.str().find("sber_config"), std::string::npos);
}

TEST(Migration, CopiesAreOwnerOnlyWhateverTheSourceAllowed) {
    TempDir dir;
    auto cwd = dir.path() / "cwd";
    auto app = dir.path() / "app";
    fs::create_directories(cwd);
    fs::create_directories(app);
    const char* names[] = {"sber_config.json", "sber_tokens.json", "mail_config.json", "mail_state.json"};
    for (const char* name : names) {
        ASSERT_TRUE(write_file_whole(cwd / name, std::string("{\"secret\": \"") + name + "\"}"));
        make_readable_by_all(cwd / name); // as an older version left them
        ASSERT_FALSE(is_owner_only(cwd / name));
    }
    std::ostringstream report;
    migrate_config_files(cwd, app, report);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_owner_only(app / name));
        EXPECT_EQ(read_file_whole(app / name).value(), std::string("{\"secret\": \"") + name + "\"}");
        EXPECT_NE(report.str().find(std::string("перенесён ") + name + ": "), std::string::npos);
        EXPECT_FALSE(is_owner_only(cwd / name)) << "the source is left as it was";
    }
}

// The platform's own answer for a folder on FAT or exFAT cannot be had here (no such file system
// is mounted where the tests run); what is checked is what the start-up does with either answer.
TEST(Migration, FolderWithoutAccessRightsIsNotedAndStillMigrates) {
    TempDir dir;
    auto cwd = dir.path() / "cwd";
    auto app = dir.path() / "app";
    fs::create_directories(cwd);
    fs::create_directories(app);
    ASSERT_TRUE(write_file_whole(cwd / "sber_tokens.json", "{}"));

    std::vector<std::string> logged;
    auto log = [&](std::string_view line) { logged.emplace_back(line); };
    auto fat = [](const fs::path&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("файловая система FAT32 не хранит прав доступа"));
    };
    const FileAccess access = settings_file_access(app, fat, log);
    EXPECT_EQ(access, FileAccess::Default);
    EXPECT_EQ(logged, std::vector<std::string>{"не удалось защитить файлы настроек в " + path_to_utf8(app) +
                                               ": файловая система FAT32 не хранит прав доступа"});
    std::ostringstream report;
    migrate_config_files(cwd, app, report, access);
    EXPECT_EQ(read_file_whole(app / "sber_tokens.json").value(), "{}");
    EXPECT_EQ(report.str(), "перенесён sber_tokens.json: " + path_to_utf8(cwd / "sber_tokens.json") + " -> " +
                                path_to_utf8(app / "sber_tokens.json") + "\n");

    logged.clear();
    auto keeps_rights = [](const fs::path&) -> std::expected<void, std::string> { return {}; };
    EXPECT_EQ(settings_file_access(app, keeps_rights, log), FileAccess::OwnerOnly);
    EXPECT_TRUE(logged.empty());
}
