// The mail command line through the built program, in an application folder of its own.
#include "support/test_env.hpp"
#include "mail/dovecot_mailbox.hpp"
#include "mail/mail_fixtures.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"

#include <gtest/gtest.h>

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

} // namespace

TEST_F(MailCommandLine, CollectsIntoTheFolderOfTheSettings) {
    TestMailbox mailbox;
    auto uid = mailbox.append(
        mail_message("statements@sberbank.ru", "Выписка",
                     {base64_part("text/plain", "attachment; filename=\"st.txt\"", statement_fixture())}));
    auto settings = mailbox.settings();
    settings.output_dir = " out ";
    configure(settings);
    const std::string folder = path_to_utf8(app() / "out");
    const std::string filed =
        path_to_utf8(app() / "out" / "2024-03-01" / utf8_to_path("Сбербанк_" + std::string(kFixtureAccount) + ".txt"));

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
