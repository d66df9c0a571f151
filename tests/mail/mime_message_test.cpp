#include "mail/mime_message.hpp"

#include <gtest/gtest.h>

TEST(MimeMessage, ReadsSenderDateAndSubjectOfAHeader) {
    struct Case {
        const char* what;
        std::string header;
        std::optional<std::string> from;
        std::optional<std::string> date;
        std::optional<std::string> subject;
    };
    const Case cases[] = {
        {"plain fields",
         "From: Bank <noreply@bank.example>\r\nDate: Tue, 5 Mar 2024 10:20:30 +0300\r\n"
         "Subject: Statement\r\n\r\n",
         "noreply@bank.example", "2024-03-05T10:20:30+03:00", "Statement"},
        {"encoded words over a folded line, a negative offset",
         "From: a@b.example\r\nDate: 1 Jan 2024 23:59:59 -0530\r\n"
         "Subject: =?UTF-8?B?0JLRi9C/0LjRgdC60LA=?=\r\n =?windows-1251?Q?_=E7=E0_=EC=E0=F0=F2?=\r\n\r\n",
         "a@b.example", "2024-01-01T23:59:59-05:30", "Выписка за март"},
        {"a zero offset stays numeric", "Date: Sun, 31 Dec 2023 00:00:00 +0000\r\n\r\n", std::nullopt,
         "2023-12-31T00:00:00+00:00", std::nullopt},
        {"a group stands for its first member", "From: Банк: one@x.example, two@x.example;\r\n\r\n",
         "one@x.example", std::nullopt, std::nullopt},
        {"the first of several senders", "From: first@x.example, second@x.example\r\nSubject:\r\n\r\n",
         "first@x.example", std::nullopt, ""},
        {"a date that is none", "From: c@d.example\r\nDate: someday soon\r\n\r\n", "c@d.example",
         std::nullopt, std::nullopt},
        {"no fields at all", "X-Other: 1\r\n\r\n", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto message = MimeMessage::parse(c.header);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->from_address(), c.from);
        EXPECT_EQ(message->date_rfc3339(), c.date);
        EXPECT_EQ(message->subject(), c.subject);
        EXPECT_EQ(message->bytes(), c.header);
    }
}
