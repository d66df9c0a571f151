// The mail command line through the built program, in an application folder of its own.
#include "mail/dovecot_mailbox.hpp"
#include "mail/mail_cli.hpp"
#include "mail/mail_fixtures.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"
#include "support/text_lines.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class MailCommandLine : public ::testing::Test {
  protected:
    MailCommandLine() {
        fs::copy_file(QUARROW_BINARY, binary());
        set_test_env("QUARROW_NO_DIALOG", "1");
    }
    void configure(MailSettings settings) { ASSERT_TRUE(save_mail_settings(settings, m_app.path())); }
    ProcessResult run(std::string_view option) {
        auto result = run_and_capture({path_to_utf8(binary()), std::string(option)});
        EXPECT_TRUE(result) << result.error();
        return result.value_or(ProcessResult{});
    }
    const fs::path& app() const { return m_app.path(); }
    // Named as built (quarrow.exe on Windows, where the system finds programs by that suffix).
    fs::path binary() const { return m_app.path() / fs::path(QUARROW_BINARY).filename(); }

  private:
    TempDir m_app;
};

// The bank's mail with the fixture statement attached.
std::string statement_mail() {
    return mail_message("statements@sberbank.ru", "Выписка",
                        {base64_part("text/plain", "attachment; filename=\"st.txt\"", statement_fixture())});
}

// Where its statement goes in the output folder.
fs::path statement_in_folder() {
    return fs::path("2024-03-01") / utf8_to_path("Сбербанк_" + std::string(kFixtureAccount) + ".txt");
}

} // namespace

TEST_F(MailCommandLine, CollectsIntoTheFolderOfTheSettings) {
    TestMailbox mailbox;
    auto uid = mailbox.append(statement_mail());
    auto settings = mailbox.settings();
    settings.output_dir = " out ";
    configure(settings);
    const std::string folder = path_to_utf8(app() / "out");
    const std::string filed = path_to_utf8(app() / "out" / statement_in_folder());

    auto first = run("--mail-collect");
    EXPECT_EQ(first.exit_code, 0);
    auto lines = lines_of(first.output);
    ASSERT_EQ(lines.size(), 9u) << first.output;
    EXPECT_EQ(lines[0], "Папка выписок: " + folder);
    EXPECT_EQ(lines[1], "В папке «" + mailbox.name() + "» писем: 1");
    EXPECT_EQ(lines[2], "Просматриваю последние 1 писем…");
    EXPECT_EQ(lines[3], "Письмо UID " + std::to_string(uid) + ": Выписка");
    EXPECT_TRUE(lines[4].starts_with("  банк: ")) << lines[4];
    EXPECT_EQ(lines[5], "  вложение: st.txt");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "Готово, файлов: 1");
    EXPECT_EQ(lines[8], "  " + filed);
    EXPECT_TRUE(fs::exists(app() / "mail_state.json"));

    auto again = run("--mail-collect");
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.output, "Папка выписок: " + folder + "\nВ папке «" + mailbox.name() +
                                "» писем: 1\nНовых писем нет.\n\nГотово, файлов: 0\n");

    auto all = run("--mail-collect-all");
    EXPECT_EQ(all.exit_code, 0);
    lines = lines_of(all.output);
    ASSERT_EQ(lines.size(), 9u) << all.output;
    EXPECT_EQ(lines[2], "Просматриваю последние 1 писем…");
    EXPECT_EQ(lines[4], "  уже есть: " + filed);
    EXPECT_EQ(lines[8], "  " + filed);
}

TEST_F(MailCommandLine, AFailedRunEndsWithCodeOneAfterTheFolderLine) {
    TestMailbox mailbox;
    auto settings = mailbox.settings();
    settings.password += "x";
    configure(settings);
    auto refused = run("--mail-collect");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.output, "Папка выписок: " + path_to_utf8(app() / utf8_to_path("выписки")) + "\n");
}

// Run every hour by a scheduler, the mail command line must say by its exit code that a statement
// could not be saved; its report stays as it was, and the message is read again next time.
TEST_F(MailCommandLine, AStatementThatCannotBeSavedEndsWithCodeOne) {
    TestMailbox mailbox;
    auto uid = mailbox.append(statement_mail());
    auto settings = mailbox.settings();
    const fs::path statement = statement_in_folder();
    struct Case {
        std::string name;
        std::string output_dir;
        fs::path blocker; // made before the run, removed after it
        bool blocker_is_folder;
        std::string error; // the start of the message's error
    };
    // Neither can be written, even by an administrator, on either system (a read-only folder
    // still takes root's files on Linux, and Windows ignores the read-only mark of a folder).
    const Case cases[] = {
        {"a file where the output folder should be", "blocked", app() / "blocked", false,
         "не удалось создать папку " + path_to_utf8(app() / "blocked" / "2024-03-01") + ": "},
        {"a folder where the statement should be", "out", app() / "out" / statement, true,
         "не удалось сохранить " + path_to_utf8(app() / "out" / statement) + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.output_dir = c.output_dir;
        configure(settings);
        if (c.blocker_is_folder)
            ASSERT_TRUE(fs::create_directories(c.blocker));
        else
            ASSERT_TRUE(write_file_whole(c.blocker, "не папка"));

        auto failed = run("--mail-collect");
        EXPECT_EQ(failed.exit_code, 1);
        auto lines = lines_of(failed.output);
        ASSERT_EQ(lines.size(), 8u) << failed.output;
        EXPECT_EQ(lines[0], "Папка выписок: " + path_to_utf8(app() / c.output_dir));
        EXPECT_EQ(lines[2], "Просматриваю последние 1 писем…");
        EXPECT_TRUE(lines[3].starts_with("Письмо UID " + std::to_string(uid) + ": " + c.error)) << lines[3];
        EXPECT_TRUE(lines[3].ends_with(" — повторю в следующий раз")) << lines[3];
        EXPECT_TRUE(lines[4].starts_with("Проблемы при разборе: " + c.error)) << lines[4];
        EXPECT_EQ(lines[5], "Новых выписок нет.");
        EXPECT_EQ(lines[6], "");
        EXPECT_EQ(lines[7], "Готово, файлов: 0");
        EXPECT_FALSE(fs::exists(app() / "mail_state.json"));

        // The same run in this process: what main prints after "ошибка: " on standard error.
        std::ostringstream out;
        auto result = run_mail_cli("--mail-collect", app(), out);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "не удалось обработать 1 письмо — повторю в следующий раз");
        EXPECT_EQ(out.str(), failed.output);

        fs::remove_all(c.blocker);
    }

    // Once the folder can be written, the message is filed and the run ends well.
    auto mended = run("--mail-collect");
    EXPECT_EQ(mended.exit_code, 0) << mended.output;
    EXPECT_TRUE(fs::is_regular_file(app() / "out" / statement));
    auto stored = load_checkpoint(app());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->last_uid.at(mailbox.name()), uid);
}

TEST(MailCli, TheRetryErrorCountsTheMessagesInRussian) {
    struct Case {
        std::size_t messages;
        std::string_view counted;
    };
    const Case cases[] = {{1, "1 письмо"},    {2, "2 письма"},    {4, "4 письма"},     {5, "5 писем"},
                          {11, "11 писем"},   {12, "12 писем"},   {14, "14 писем"},    {21, "21 письмо"},
                          {22, "22 письма"},  {25, "25 писем"},   {100, "100 писем"},  {101, "101 письмо"},
                          {111, "111 писем"}, {112, "112 писем"}, {122, "122 письма"}, {200, "200 писем"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messages);
        EXPECT_EQ(retry_error_text(c.messages),
                  "не удалось обработать " + std::string(c.counted) + " — повторю в следующий раз");
    }
}
