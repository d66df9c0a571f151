// The probe and the mail command line against the real Dovecot that ./test.sh starts.
#include "dovecot_mailbox.hpp"
#include "mail/mail.hpp"
#include "mail/mail_cli.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace {

std::string message(int day, bool with_date = true) {
    const std::string n = std::to_string(day);
    return "From: =?UTF-8?B?0JHQsNC90Lo=?= <sender" + n + "@bank.example>\r\n" +
           (with_date ? "Date: " + n + " Mar 2024 09:0" + n + ":00 +0300\r\n" : "") +
           "Subject: =?UTF-8?B?0JLRi9C/0LjRgdC60LA=?= " + n + "\r\nMessage-ID: <" + n +
           "@bank.example>\r\n\r\nstatement body\r\n";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace

TEST(ProbeDovecot, ListsTheNewestFiveAndMarksNothingRead) {
    auto settings = dovecot_settings();
    if (!settings) return;
    std::vector<std::string> messages;
    for (int day = 1; day <= 7; ++day) messages.push_back(message(day, day != 5));
    auto filled = make_test_folder(*settings, messages);
    ASSERT_TRUE(filled) << filled.error();

    auto report = probe_mailbox(*settings);
    ASSERT_TRUE(report) << report.error();
    ASSERT_TRUE(report->ends_with("\n"));
    const auto lines = lines_of(*report);
    ASSERT_EQ(lines.size(), 10u) << *report;
    EXPECT_EQ(lines[0], "✔ Подключение установлено: localhost:" + std::to_string(settings->port) + " (TLS)");
    EXPECT_EQ(lines[1], "✔ Вход выполнен: " + settings->user);
    // Other tests add folders at the same time; the count is only known to be there.
    EXPECT_TRUE(lines[2].starts_with("✔ Папок на сервере: ")) << lines[2];
    EXPECT_EQ(lines[3], "✔ Папка «" + settings->mailbox + "»: писем 7");
    EXPECT_EQ(lines[4], "Последние письма:");
    EXPECT_EQ(lines[5], "  • [7] 2024-03-07T09:07:00+03:00 sender7@bank.example — Выписка 7");
    EXPECT_EQ(lines[6], "  • [6] 2024-03-06T09:06:00+03:00 sender6@bank.example — Выписка 6");
    EXPECT_EQ(lines[7], "  • [5]  sender5@bank.example — Выписка 5");
    EXPECT_EQ(lines[8], "  • [4] 2024-03-04T09:04:00+03:00 sender4@bank.example — Выписка 4");
    EXPECT_EQ(lines[9], "  • [3] 2024-03-03T09:03:00+03:00 sender3@bank.example — Выписка 3");

    auto flags = message_flags(*settings);
    ASSERT_TRUE(flags) << flags.error();
    ASSERT_EQ(flags->size(), 7u);
    for (const auto& item : *flags) EXPECT_FALSE(item.contains("\\Seen")) << item;
}

TEST(ProbeDovecot, AnEmptyFolderEndsWithItsCount) {
    auto settings = dovecot_settings();
    if (!settings) return;
    auto filled = make_test_folder(*settings, {});
    ASSERT_TRUE(filled) << filled.error();
    auto report = probe_mailbox(*settings);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->ends_with("\n✔ Папка «" + settings->mailbox + "»: писем 0\n")) << *report;
    EXPECT_FALSE(report->contains("Последние письма:"));
}

TEST(ProbeDovecot, RefusalsAreTheServersTaggedLine) {
    auto account = dovecot_settings();
    if (!account) return;
    struct Case {
        const char* what;
        MailSettings settings;
        std::string error;
    };
    auto with = [&](auto change) {
        MailSettings settings = *account;
        change(settings);
        return settings;
    };
    const Case cases[] = {
        {"wrong password", with([](MailSettings& s) { s.password += "x"; }),
         "A0001 NO [AUTHENTICATIONFAILED] Authentication failed."},
        {"unknown user", with([](MailSettings& s) { s.user = "nobody-here"; }),
         "A0001 NO [AUTHENTICATIONFAILED] Authentication failed."},
        {"missing folder", with([](MailSettings& s) { s.mailbox = "No such folder"; }),
         "A0003 NO Mailbox doesn't exist: No such folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto report = probe_mailbox(c.settings);
        ASSERT_FALSE(report);
        // Dovecot ends some refusals with its own timings, "(0.001 + 0.000 secs).".
        EXPECT_TRUE(report.error().starts_with(c.error)) << report.error();
    }
}

TEST(MailCli, ProbePrintsTheReportAndALineBreak) {
    auto settings = dovecot_settings();
    if (!settings) return;
    auto filled = make_test_folder(*settings, {message(1)});
    ASSERT_TRUE(filled) << filled.error();
    TempDir app;
    ASSERT_TRUE(save_mail_settings(*settings, app.path()));

    std::ostringstream out;
    auto probed = run_mail_cli("--mail-probe", app.path(), out);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_TRUE(out.str().starts_with("✔ Подключение установлено: localhost:")) << out.str();
    EXPECT_TRUE(out.str().ends_with("писем 1\nПоследние письма:\n"
                                    "  • [1] 2024-03-01T09:01:00+03:00 sender1@bank.example — Выписка 1\n\n"))
        << out.str();

    settings->password += "x";
    ASSERT_TRUE(save_mail_settings(*settings, app.path()));
    std::ostringstream refused_out;
    auto refused = run_mail_cli("--mail-probe", app.path(), refused_out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "A0001 NO [AUTHENTICATIONFAILED] Authentication failed.");
    EXPECT_EQ(refused_out.str(), "");
}
