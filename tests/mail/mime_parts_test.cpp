// The parts of a parsed message: attachments with their names, raw and decoded bodies.
#include "mail/mail_fixtures.hpp"
#include "mail/mime_message.hpp"

#include <gtest/gtest.h>

namespace {

std::string raw_body(const MimeMessage& message, const MimeAttachment& attachment) {
    auto raw = message.raw_body(attachment);
    return raw ? std::string(*raw) : "(none)";
}

} // namespace

TEST(MimeParts, AttachmentNamesAreDecoded) {
    struct Case {
        std::string_view what;
        std::string headers;
        std::optional<std::string> filename;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"plain parameters",
         "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"b.pdf\"\r\n",
         "b.pdf", "a.pdf"},
        {"RFC 2231 in Windows-1251",
         "Content-Type: text/plain\r\nContent-Disposition: attachment; "
         "filename*=windows-1251''%E2%FB%EF.txt\r\n",
         "вып.txt", std::nullopt},
        {"RFC 2231 continuations",
         "Content-Type: application/zip\r\nContent-Disposition: attachment; filename*0*=UTF-8''%D0%B0; "
         "filename*1=b.zip\r\n",
         "аb.zip", std::nullopt},
        {"RFC 2231 sections in KOI8-R with a language, folded",
         "Content-Type: application/zip\r\nContent-Disposition: attachment;\r\n "
         "filename*0*=koi8-r'ru'%F7%D9%D0;"
         "\r\n filename*1*=%C9%D3%CB%C1.zip\r\n",
         "Выписка.zip", std::nullopt},
        {"RFC 2231 beside a plain fallback",
         "Content-Type: text/plain; name=\"vypiska.txt\"; name*=UTF-8''%D0%B2.txt\r\nContent-Disposition: "
         "attachment; filename=\"vypiska.txt\"; filename*=UTF-8''%D0%B2.txt\r\n",
         "в.txt", "в.txt"},
        {"RFC 2047 words in a quoted name",
         "Content-Type: application/octet-stream; name=\"=?UTF-8?B?0LLRi9C/0LjRgdC60LAudHh0?=\"\r\n",
         std::nullopt, "выписка.txt"},
        {"an inline part with a file name",
         "Content-Type: text/plain\r\nContent-Disposition: inline; "
         "filename=\"st.txt\"\r\n",
         "st.txt", std::nullopt},
        {"a nameless part of another type", "Content-Type: application/octet-stream\r\n", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto message =
            MimeMessage::parse(mail_message("a@b.ru", "x", {text_part("тело"), {c.headers, "data"}}));
        ASSERT_TRUE(message);
        auto attachments = message->attachments();
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments[0].disposition_filename, c.filename);
        EXPECT_EQ(attachments[0].content_type_name, c.name);
        EXPECT_EQ(message->decoded_contents(attachments[0]), "data");
    }
}

TEST(MimeParts, PlainTextAttachmentsPointAtTheirEncodedBody) {
    const std::string cp1251 = "\xC2\xFB\xEF\xE8\xF1\xEA\xE0=\r\n"; // "Выписка=" in Windows-1251
    auto bytes = mail_message(
        "a@b.ru", "x",
        {text_part("тело"),
         quoted_printable_part("text/plain; charset=windows-1251", "attachment; filename=\"q.txt\"", cp1251),
         base64_part("text/csv; charset=windows-1251", "attachment; filename=\"b.csv\"", cp1251),
         base64_part("text/html", "attachment; filename=\"p.html\"", "<p>"),
         {"Content-Type: text/plain; name=\"raw.txt\"\r\n", "как есть"}});
    auto message = MimeMessage::parse(bytes);
    ASSERT_TRUE(message);
    auto attachments = message->attachments();
    ASSERT_EQ(attachments.size(), 4u);

    EXPECT_TRUE(attachments[0].plain_text);
    EXPECT_EQ(attachments[0].transfer_encoding, "quoted-printable");
    EXPECT_EQ(raw_body(*message, attachments[0]), "=C2=FB=EF=E8=F1=EA=E0=3D\r\n");
    EXPECT_TRUE(attachments[1].plain_text);
    EXPECT_EQ(attachments[1].transfer_encoding, "base64");
    EXPECT_EQ(raw_body(*message, attachments[1]), "wvvv6PHq4D0NCg==\r\n");
    EXPECT_EQ(message->decoded_contents(attachments[1]), cp1251);
    EXPECT_FALSE(attachments[2].plain_text);
    EXPECT_TRUE(attachments[3].plain_text);
    EXPECT_EQ(attachments[3].transfer_encoding, std::nullopt);
    EXPECT_EQ(raw_body(*message, attachments[3]), "как есть");
}

TEST(MimeParts, BodiesAreTheFirstTextPartsThatAreNoAttachments) {
    const std::string alternative =
        "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "\xD1\xF1\xFB\xEB\xEA\xE0\r\n"
        "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<a href=\"https://b.ru/x\">ссылка</a>\r\n"
        "--alt--";
    // The alternative sits inside the mixed body after an attachment.
    auto bytes = mail_message("a@b.ru", "x",
                              {base64_part("text/plain", "attachment; filename=\"first.txt\"", "не тело"),
                               {alternative.substr(0, alternative.find("\r\n\r\n") + 2),
                                alternative.substr(alternative.find("\r\n\r\n") + 4)},
                               text_part("второе тело")});
    auto message = MimeMessage::parse(bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->first_plain_body(), "Ссылка");
    EXPECT_EQ(message->first_html_body(), "<a href=\"https://b.ru/x\">ссылка</a>");
    EXPECT_EQ(message->attachments().size(), 1u);

    auto html_only = MimeMessage::parse(mail_message("a@b.ru", "x", {text_part("<p>только</p>", "html")}));
    ASSERT_TRUE(html_only);
    EXPECT_EQ(html_only->first_plain_body(), std::nullopt);
    EXPECT_EQ(html_only->first_html_body(), "<p>только</p>\r\n");
    EXPECT_TRUE(html_only->attachments().empty());
}

TEST(MimeParts, ADecodedPrefixIsTheStartOfTheContents) {
    const std::string statement = "1CClientBankExchange\r\nВерсияФормата=1.03\r\n" + std::string(300, 'x');
    auto message = MimeMessage::parse(mail_message(
        "a@b.ru", "x",
        {text_part("тело"),
         base64_part("application/octet-stream", "attachment; filename=\"a.bin\"", statement),
         quoted_printable_part("application/octet-stream", "attachment; filename=\"q.bin\"", statement),
         {"Content-Type: application/octet-stream; name=\"raw.bin\"\r\n", statement},
         base64_part("application/octet-stream", "attachment; filename=\"short.bin\"", "1C")}));
    ASSERT_TRUE(message);
    auto attachments = message->attachments();
    ASSERT_EQ(attachments.size(), 4u);
    for (const auto& attachment : attachments) {
        SCOPED_TRACE(attachment.disposition_filename ? *attachment.disposition_filename
                                                     : *attachment.content_type_name);
        auto contents = message->decoded_contents(attachment);
        EXPECT_EQ(message->decoded_prefix(attachment, 20), contents.substr(0, 20));
        EXPECT_EQ(message->decoded_prefix(attachment, 1000), contents);
    }
    EXPECT_EQ(message->decoded_prefix(attachments[0], 20), "1CClientBankExchange");
}

// Statement mails forwarded "as attachment": the attached messages' parts follow the message's
// own, in the order the messages stand, however the clients encoded them.
TEST(MimeParts, AttachedMessagesAddTheirPartsAfterTheMessagesOwn) {
    auto attachment = [](std::string_view name, std::string_view bytes) {
        return base64_part("text/plain", "attachment; filename=\"" + std::string(name) + "\"", bytes);
    };
    const std::string deepest = mail_message(
        "bank@bank.example", "d", {text_part("deep https://bank.example/d"), attachment("d.txt", "D")});
    const std::string forwarded_twice =
        mail_message("boss@firm.example", "c",
                     {text_part("middle"), attachment("c.txt", "C"), attached_message_part(deepest, "8bit")});
    const std::string forwarded_once =
        mail_message("bank@bank.example", "b",
                     {text_part("plain b"), text_part("<p>html b</p>", "html"), attachment("b.txt", "B")});
    const std::string bytes = mail_message(
        "buh@firm.example", "Fwd",
        {text_part("outer"), attachment("a.txt", "A"), attached_message_part(forwarded_once, "8bit"),
         attached_message_part(forwarded_twice, "base64"), attachment("e.txt", "E")});
    struct Case {
        std::size_t depth;
        std::string names;
        std::vector<std::string> bodies;
    };
    const Case cases[] = {
        {kAttachedMessageDepth,
         "a.txt=A e.txt=E b.txt=B c.txt=C d.txt=D ",
         {"outer", "plain b", "<p>html b</p>", "middle", "deep https://bank.example/d"}},
        {1, "a.txt=A e.txt=E b.txt=B c.txt=C ", {"outer", "plain b", "<p>html b</p>", "middle"}},
        {0, "a.txt=A e.txt=E ", {"outer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        auto message = MimeMessage::parse(bytes, c.depth);
        ASSERT_TRUE(message);
        std::string names;
        for (const auto& part : message->attachments())
            names += part.disposition_filename.value_or("?") + "=" + message->decoded_contents(part) + " ";
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(message->link_bodies(), c.bodies);
        EXPECT_EQ(message->first_plain_body(), "outer");
    }
    // A text attachment's encoded body is found in the bytes it stands in: the message's own for
    // a message attached as it is, the decoded Base64 for one attached in Base64.
    auto message = MimeMessage::parse(bytes);
    ASSERT_TRUE(message);
    auto attachments = message->attachments();
    ASSERT_EQ(attachments.size(), 5u);
    EXPECT_EQ(raw_body(*message, attachments[2]), "Qg==\r\n");
    EXPECT_EQ(raw_body(*message, attachments[3]), "Qw==\r\n");
    EXPECT_EQ(raw_body(*message, attachments[4]), "RA==\r\n");
}
