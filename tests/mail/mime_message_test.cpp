#include "mail/mail_fixtures.hpp"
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

// Long non-ASCII subjects and file names as mailers fold them: several encoded words, each
// decoded on its own, wherever the message carries them.
TEST(MimeMessage, SplitEncodedWordsAreDecodedWhole) {
    struct Case {
        const char* what;
        std::string encoded;
        std::string decoded;
    };
    const Case cases[] = {
        {"a padded first word",
         "=?UTF-8?B?0JLRi9C/0LjRgdC60LAg0L/QviDRgdGH0ZHRgtGDIA==?= =?UTF-8?B?NDA3MDI4MTAuemlw?=",
         "Выписка по счёту 40702810.zip"},
        {"words without padding",
         "=?UTF-8?B?0JLRi9C/0LjRgdC60LAg?= =?UTF-8?B?0L/QviDRgdGH0ZHRgtGDINC30LAg0LzQsNGA0YIuemlw?=",
         "Выписка по счёту за март.zip"},
        {"three padded words that split characters, folded",
         "=?UTF-8?B?0JLRi9C/0LjRgdC60Lgg0L/QviDQstGB0LXQvCDRgdGH0LXRgtCw0A==?=\r\n"
         " =?UTF-8?B?vCDQntCe0J4gwqvQoNC+0LzQsNGI0LrQsMK7INC30LAgSSDQutCy0A==?=\r\n"
         "\t=?UTF-8?B?sNGA0YLQsNC7IDIwMjQg0LPQvtC00LAuemlw?=",
         "Выписки по всем счетам ООО «Ромашка» за I квартал 2024 года.zip"},
        {"a character split between words", "=?utf-8?B?b2LD?= =?utf-8?B?pHI=?=", "obär"},
        {"Q words, lower-case",
         "=?utf-8?q?=D0=92=D1=8B=D0=BF=D0=B8=D1=81=D0=BA=D0=B0_?=  =?utf-8?q?=D0=B7=D0=B0_=D0=BC=D0=B0?="
         " =?utf-8?q?=D1=80=D1=82.txt?=",
         "Выписка за март.txt"},
        {"three character sets in a row",
         "=?windows-1251?B?wvvv6PHq4CA=?= =?KOI8-R?B?0M8g096j1NUg?= =?utf-8?B?4oSWNQ==?=",
         "Выписка по счёту №5"},
        {"text around the words is kept",
         "Fwd: =?UTF-8?B?0JLRi9C/0LjRgdC60LA=?= (копия) =?UTF-8?Q?=E2=84=961?=", "Fwd: Выписка (копия) №1"},
        {"a character set nobody knows stays as written", "=?x-unknown?B?0JI=?= =?x-unknown?B?0JI=?= и",
         "=?x-unknown?B?0JI=?= =?x-unknown?B?0JI=?= и"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto message =
            MimeMessage::parse(mail_message("a@b.example", c.encoded,
                                            {text_part("тело"),
                                             {"Content-Type: application/zip; name=\"" + c.encoded +
                                                  "\"\r\nContent-Disposition: attachment; filename=\"" +
                                                  c.encoded + "\"\r\nContent-Transfer-Encoding: base64\r\n",
                                              "UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==\r\n"}}));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->subject(), c.decoded);
        auto attachments = message->attachments();
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments[0].disposition_filename, c.decoded);
        EXPECT_EQ(attachments[0].content_type_name, c.decoded);
    }
}
