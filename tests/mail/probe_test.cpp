#include "mail/mail.hpp"
#include "scripted_imap.hpp"

#include <gtest/gtest.h>

namespace {

constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n";

std::string header_fetch(int number, const std::string& tag, const std::string& header) {
    return "* " + std::to_string(number) + " FETCH (BODY[HEADER] {" + std::to_string(header.size()) +
           "}\r\n" + header + ")\r\n" + tag + " OK Fetch completed.\r\n";
}

MailSettings settings_for(const ScriptedImap& server) {
    MailSettings settings;
    settings.host = "localhost";
    settings.port = server.port();
    settings.user = "anna@firm.example";
    settings.password = "secret";
    return settings;
}

} // namespace

TEST(ProbeMailbox, ListsTheFiveNewestOfTwelveNewestFirst) {
    ScriptedImap server(
        kGreeting,
        {
            say("A0001 OK Logged in\r\n"),
            say("* LIST (\\HasNoChildren) \".\" INBOX\r\n* LIST (\\Noselect \\HasChildren) \".\" Archive\r\n"
                "* LIST () \".\" Archive.2024\r\n* LSUB () \".\" INBOX\r\nA0002 OK List completed.\r\n"),
            say("* 12 EXISTS\r\nA0003 OK [READ-WRITE] Select completed.\r\n"),
            say("* SEARCH 1 2 3 4 5 6 7 8 9 10 11 12\r\nA0004 OK Search completed.\r\n"),
            say(header_fetch(
                12, "A0005",
                "From: =?UTF-8?B?0JHQsNC90Lo=?= <robot@bank.example>\r\n"
                "Date: Thu, 7 Mar 2024 09:15:00 +0300\r\nSubject: =?UTF-8?B?0JLRi9C/0LjRgdC60LA=?=\r\n\r\n")),
            say(header_fetch(11, "A0006", "From: anna@firm.example\r\nSubject: Re: hello\r\n\r\n")),
            say(header_fetch(10, "A0007", "Date: Wed, 6 Mar 2024 18:00:00 -0500\r\n\r\n")),
            say("* 9 FETCH (BODY[HEADER] NIL)\r\nA0008 OK Fetch completed.\r\n"),
            say(header_fetch(
                8, "A0009",
                "From: x@y.example\r\nDate: 1 Mar 2024 00:00:00 +0000\r\nSubject: eight\r\n\r\n")),
            say("* BYE Logging out\r\nA0010 OK Logout completed.\r\n"),
        });
    auto report = probe_mailbox(settings_for(server));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, "✔ Подключение установлено: localhost:" + std::to_string(server.port()) +
                           " (TLS)\n"
                           "✔ Вход выполнен: anna@firm.example\n"
                           "✔ Папок на сервере: 3\n"
                           "✔ Папка «INBOX»: писем 12\n"
                           "Последние письма:\n"
                           "  • [12] 2024-03-07T09:15:00+03:00 robot@bank.example — Выписка\n"
                           "  • [11]  anna@firm.example — Re: hello\n"
                           "  • [10] 2024-03-06T18:00:00-05:00 — — (без темы)\n"
                           "  • [9]  — — (без темы)\n"
                           "  • [8] 2024-03-01T00:00:00+00:00 x@y.example — eight\n");
    const auto& commands = server.commands();
    ASSERT_EQ(commands.size(), 10u);
    EXPECT_EQ(commands[1], "A0002 LIST \"\" \"*\"\r\n");
    EXPECT_EQ(commands[2], "A0003 SELECT \"INBOX\"\r\n");
    EXPECT_EQ(commands[3], "A0004 SEARCH ALL\r\n");
    EXPECT_EQ(commands[4], "A0005 FETCH 12 BODY.PEEK[HEADER]\r\n");
    EXPECT_EQ(commands[8], "A0009 FETCH 8 BODY.PEEK[HEADER]\r\n");
    EXPECT_EQ(commands[9], "A0010 LOGOUT\r\n");
}

// Whatever fails first is the whole result: no partial report, and no LOGOUT on the way out.
TEST(ProbeMailbox, AFailedStepIsTheWholeResult) {
    const ImapReply logged_in = say("A0001 OK Logged in\r\n");
    const ImapReply listed = say("* LIST () \".\" INBOX\r\nA0002 OK\r\n");
    const ImapReply selected = say("A0003 OK [READ-WRITE]\r\n");
    const ImapReply unanswered = say("");
    struct Case {
        const char* what;
        std::vector<ImapReply> replies;
        const char* error;
    };
    const Case cases[] = {
        {"refused login",
         {say("A0001 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), unanswered},
         "A0001 NO [AUTHENTICATIONFAILED] Authentication failed."},
        {"missing folder",
         {logged_in, listed, say("A0003 NO Mailbox doesn't exist: INBOX\r\n"), unanswered},
         "A0003 NO Mailbox doesn't exist: INBOX"},
        {"the third of five header fetches",
         {logged_in, listed, selected, say("* SEARCH 1 2 3 4 5 6 7\r\nA0004 OK\r\n"),
          say(header_fetch(7, "A0005", "Subject: a\r\n\r\n")),
          say(header_fetch(6, "A0006", "Subject: b\r\n\r\n")),
          say("A0007 NO [SERVERBUG] Internal error occurred.\r\n"), unanswered},
         "A0007 NO [SERVERBUG] Internal error occurred."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedImap server(kGreeting, c.replies);
        auto report = probe_mailbox(settings_for(server));
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), c.error);
        // The server waited for one command more and saw the connection close instead.
        EXPECT_EQ(server.commands().size(), c.replies.size() - 1);
    }
}

// Each message is one line of the report: a blank subject reads as none, a subject folded into
// several encoded words is shown whole, and control characters cannot start a line of their own.
TEST(ProbeMailbox, EachSubjectIsShownWholeOnOneLine) {
    ScriptedImap server(
        kGreeting,
        {
            say("A0001 OK Logged in\r\n"),
            say("* LIST () \".\" INBOX\r\nA0002 OK List completed.\r\n"),
            say("A0003 OK [READ-WRITE] Select completed.\r\n"),
            say("* SEARCH 1 2 3\r\nA0004 OK Search completed.\r\n"),
            say(header_fetch(3, "A0005",
                             "From: robot@bank.example\r\nSubject: "
                             "=?UTF-8?B?0JLRi9C/0LjRgdC60LAg0L/QviDRgdGH0ZHRgtGDIA==?=\r\n "
                             "=?UTF-8?B?NDA3MDI4MTA=?=\r\n\r\n")),
            say(header_fetch(
                2, "A0006",
                "From: x@y.example\r\nSubject: =?utf-8?Q?=D0=92=D1=8B=D0=BF=D0=B8=D1=81=D0=BA=D0=B0"
                "=0D=0A__=E2=80=A2_[1]=09=7Ffake?=\r\n\r\n")),
            say(header_fetch(1, "A0007", "From: z@y.example\r\nSubject:   \r\n\r\n")),
            say("A0008 OK Logout completed.\r\n"),
        });
    auto report = probe_mailbox(settings_for(server));
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->ends_with("Последние письма:\n"
                                  "  • [3]  robot@bank.example — Выписка по счёту 40702810\n"
                                  "  • [2]  x@y.example — Выписка    • [1]  fake\n"
                                  "  • [1]  z@y.example — (без темы)\n"))
        << *report;
}
