// Collection runs against the test Dovecot, with link targets on a loopback HTTP server.
#include "mail/collect.hpp"
#include "mail/dovecot_mailbox.hpp"
#include "mail/mail.hpp"
#include "mail/mail_fixtures.hpp"
#include "platform/platform.hpp"
#include "statements/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"
#include "support/test_server.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Paths = std::vector<fs::path>;

namespace {

std::string account(int number) {
    std::string digits = std::to_string(number);
    return std::string(kFixtureAccount.substr(0, kFixtureAccount.size() - digits.size())) + digits;
}

// A bank's mail with one statement attached as a text file.
std::string statement_mail(int number, std::string_view from = "Выписки <statements@sberbank.ru>") {
    return mail_message(from, "Выписка " + std::to_string(number),
                        {text_part("Выписка во вложении."),
                         base64_part("text/plain; charset=utf-8",
                                     "attachment; filename=\"st" + std::to_string(number) + ".txt\"",
                                     statement_fixture(account(number)))});
}

// A plain message of more than `size` bytes, its body in lines of 100, built in place so the
// test holds it once.
std::string large_mail(std::size_t size) {
    std::string message = mail_message("Коллега <colleague@example.com>", "Фото", {text_part("")});
    const std::size_t body_start = message.size();
    message.resize(body_start + size, 'x');
    for (std::size_t end = body_start + 100; end <= message.size(); end += 100)
        message.replace(end - 2, 2, "\r\n");
    message += "\r\n";
    return message;
}

// Link targets: "/st<n>" serves the statement of account(n), anything else is missing.
TestResponse serve_statements(const TestRequest& request) {
    if (request.path.starts_with("/st"))
        return {200, statement_fixture(account(std::stoi(request.path.substr(3)))), "text/plain", {}};
    return {404, "", "text/plain", {}};
}

std::string plain_mail(std::string_view body) {
    return mail_message("Коллега <colleague@example.com>", "Просто письмо", {text_part(body)});
}

class CollectRun : public ::testing::Test {
  protected:
    struct Result {
        std::expected<Paths, std::string> files;
        Lines lines;
    };

    Result collect(const MailSettings& settings, bool force_all = false) {
        Result result;
        LineSink progress = [&](std::string line) { result.lines.push_back(std::move(line)); };
        result.files = collect_from_mail(settings, out(), force_all, progress, m_dir.path());
        return result;
    }
    fs::path out() const { return m_dir.path() / "out"; }
    fs::path filed(int number, std::string_view bank = "Сбербанк", std::string_view ext = "txt") const {
        return out() / "2024-03-01" / utf8_to_path(std::string(bank) + "_" + account(number) + "." + std::string(ext));
    }
    std::optional<std::uint32_t> checkpoint(const TestMailbox& mailbox) const {
        auto stored = load_checkpoint(m_dir.path());
        if (!stored || !stored->last_uid.contains(mailbox.name()))
            return std::nullopt;
        return stored->last_uid.at(mailbox.name());
    }
    const fs::path& state_dir() const { return m_dir.path(); }

  private:
    TempDir m_dir;
};

bool contains(const Lines& lines, std::string_view line) {
    return std::ranges::find(lines, line) != lines.end();
}

} // namespace

TEST_F(CollectRun, FirstRunReadsTheLastLimitAndLaterRunsOnlyNewMail) {
    TestMailbox mailbox;
    std::vector<std::uint32_t> uids;
    for (int i = 1; i <= 5; ++i)
        uids.push_back(mailbox.append(statement_mail(i), /*seen=*/i == 2));
    auto settings = mailbox.settings(3);

    auto first = collect(settings);
    ASSERT_TRUE(first.files) << first.files.error();
    EXPECT_EQ(*first.files, (Paths{filed(3), filed(4), filed(5)}));
    ASSERT_GE(first.lines.size(), 2u);
    EXPECT_EQ(first.lines[0], "В папке «" + mailbox.name() + "» писем: 5");
    EXPECT_EQ(first.lines[1], "Просматриваю последние 3 писем…");
    // Per message: its subject line, the filing notes, then the attachment note.
    ASSERT_EQ(first.lines.size(), 2u + 3 * 3);
    EXPECT_EQ(first.lines[2], "Письмо UID " + std::to_string(uids[2]) + ": Выписка 3");
    EXPECT_TRUE(first.lines[3].starts_with("  банк: не определён | счёт: " + account(3))) << first.lines[3];
    EXPECT_TRUE(first.lines[3].ends_with(" → " + path_to_utf8(filed(3)))) << first.lines[3];
    EXPECT_EQ(first.lines[4], "  вложение: st3.txt");
    EXPECT_EQ(checkpoint(mailbox), uids[4]);
    EXPECT_EQ(read_file_whole(state_dir() / "mail_state.json").value(),
              "{\n  \"last_uid\": {\n    \"" + mailbox.name() + "\": " + std::to_string(uids[4]) +
                  "\n  }\n}");

    auto nothing_new = collect(settings);
    ASSERT_TRUE(nothing_new.files) << nothing_new.files.error();
    EXPECT_TRUE(nothing_new.files->empty());
    EXPECT_EQ(nothing_new.lines, (Lines{"В папке «" + mailbox.name() + "» писем: 5", "Новых писем нет."}));

    uids.push_back(mailbox.append(statement_mail(6)));
    uids.push_back(mailbox.append(plain_mail("Без выписки")));
    auto next = collect(settings);
    ASSERT_TRUE(next.files) << next.files.error();
    EXPECT_EQ(*next.files, Paths{filed(6)});
    ASSERT_GE(next.lines.size(), 2u);
    EXPECT_EQ(next.lines[1], "Новых писем: 2 (UID > " + std::to_string(uids[4]) + ")");
    EXPECT_EQ(checkpoint(mailbox), uids[6]);

    // Reading never marks a message as read.
    EXPECT_EQ(mailbox.seen_uids(), std::vector{uids[1]});
}

TEST_F(CollectRun, ForcedRunRereadsTheLastLimitWithoutLoweringTheCheckpoint) {
    TestMailbox mailbox;
    std::vector<std::uint32_t> uids;
    for (int i = 1; i <= 4; ++i)
        uids.push_back(mailbox.append(statement_mail(i)));
    ASSERT_TRUE(collect(mailbox.settings(20)).files);
    ASSERT_EQ(checkpoint(mailbox), uids[3]);

    auto forced = collect(mailbox.settings(2), /*force_all=*/true);
    ASSERT_TRUE(forced.files) << forced.files.error();
    EXPECT_EQ(*forced.files, (Paths{filed(3), filed(4)}));
    ASSERT_GE(forced.lines.size(), 2u);
    EXPECT_EQ(forced.lines[1], "Просматриваю последние 2 писем…");
    EXPECT_TRUE(contains(forced.lines, "  уже есть: " + path_to_utf8(filed(3))));
    EXPECT_EQ(checkpoint(mailbox), uids[3]);
}

TEST_F(CollectRun, ReadsAtMostTwoHundredMessages) {
    TestMailbox mailbox;
    std::vector<std::string> messages;
    for (int i = 1; i <= 6; ++i)
        messages.push_back(statement_mail(i));
    for (int i = 7; i <= 205; ++i)
        messages.push_back(plain_mail("Письмо " + std::to_string(i)));
    auto uids = mailbox.append_all(messages);

    auto run = collect(mailbox.settings(1000));
    ASSERT_TRUE(run.files) << run.files.error();
    // The first five are beyond the cap; the sixth is the oldest of the last 200.
    EXPECT_EQ(*run.files, Paths{filed(6)});
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0], "В папке «" + mailbox.name() + "» писем: 205");
    EXPECT_EQ(run.lines[1], "Просматриваю последние 200 писем…");
    EXPECT_EQ(checkpoint(mailbox), uids.back());
}

TEST_F(CollectRun, AFailedMessageIsReadAgainWithEverythingAfterIt) {
    TestMailbox mailbox;
    auto broken =
        mail_message("statements@sberbank.ru", "Архив",
                     {base64_part("application/zip", "attachment; filename=\"st.zip\"", "PK\x03\x04 битый")});
    std::vector<std::uint32_t> uids = {mailbox.append(statement_mail(1)), mailbox.append(broken),
                                       mailbox.append(statement_mail(3)),
                                       mailbox.append("не письмо, а текст\r\n")};

    for (int run_number = 1; run_number <= 2; ++run_number) {
        SCOPED_TRACE(run_number);
        auto run = collect(mailbox.settings());
        ASSERT_TRUE(run.files) << run.files.error();
        EXPECT_EQ(*run.files, run_number == 1 ? (Paths{filed(1), filed(3)}) : Paths{filed(3)});
        auto error_line = std::ranges::find_if(run.lines, [&](const std::string& line) {
            return line.starts_with("Письмо UID " + std::to_string(uids[1]) + ": не удалось ");
        });
        ASSERT_NE(error_line, run.lines.end());
        EXPECT_TRUE(error_line->ends_with(" — повторю в следующий раз")) << *error_line;
        EXPECT_TRUE(contains(run.lines,
                             "Письмо UID " + std::to_string(uids[3]) + ": не удалось разобрать, пропускаю"));
        EXPECT_EQ(checkpoint(mailbox), uids[0]);
    }
}

TEST_F(CollectRun, AMessageTooLargeToReadDoesNotStopTheMessagesAfterIt) {
    TestMailbox mailbox;
    const std::string large = large_mail(70'000'000);
    std::vector<std::uint32_t> uids = {mailbox.append(statement_mail(1)), mailbox.append(large),
                                       mailbox.append(statement_mail(3))};

    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    EXPECT_EQ(*run.files, (Paths{filed(1), filed(3)}));
    EXPECT_TRUE(contains(run.lines, "Письмо UID " + std::to_string(uids[1]) +
                                        ": не удалось прочитать (слишком большой ответ сервера: " +
                                        std::to_string(large.size()) + " байт) — повторю в следующий раз"));
    // The large message holds the checkpoint: every run tries it again.
    EXPECT_EQ(checkpoint(mailbox), uids[0]);
}

TEST_F(CollectRun, FolderNamesGoOnTheWireInModifiedUtf7) {
    // The process tag keeps folders of runs against one Dovecot apart.
    const std::string tag = test_process_tag();
    struct Case {
        std::string typed;
        std::string wire;
    };
    const Case cases[] = {
        {"Выписки банка " + tag, "&BBIESwQ,BDgEQQQ6BDg- &BDEEMAQ9BDoEMA- " + tag},
        {"Банк & Co " + tag, "&BBEEMAQ9BDo- &- Co " + tag},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TestMailbox mailbox(c.wire, c.typed);
        auto uid = mailbox.append(statement_mail(++number));

        auto run = collect(mailbox.settings());
        ASSERT_TRUE(run.files) << run.files.error();
        EXPECT_EQ(*run.files, Paths{filed(number)});
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines[0], "В папке «" + c.typed + "» писем: 1");
        // The state file keeps the name as typed.
        EXPECT_EQ(checkpoint(mailbox), uid);

        auto report = probe_mailbox(mailbox.settings());
        ASSERT_TRUE(report) << report.error();
        EXPECT_TRUE(report->contains("\n✔ Папка «" + c.typed + "»: писем 1\n")) << *report;
    }
}

TEST_F(CollectRun, AttachmentsKeepTheirBytesWhateverTheEncoding) {
    TestMailbox mailbox;
    const std::string cp1251 = to_windows_1251(statement_fixture(account(1), {"Отправитель=Банк Клиент"}));
    // Long lines make the quoted-printable encoder break them softly.
    const std::string long_line = "Назначение=" + std::string(120, 'x') + " оплата по счёту";
    const std::string qp_statement = to_windows_1251(statement_fixture(account(2), {long_line}));
    ASSERT_TRUE(quoted_printable_lines(qp_statement).contains("=\r\n"));
    const std::string zip =
        write_raw_zip({{"a/" + account(3) + ".txt", statement_fixture(account(3)), ZipMethod::Deflate},
                       {"b.txt", statement_fixture(account(4)), ZipMethod::Bzip2},
                       {"c.txt", statement_fixture(account(5)), ZipMethod::Zstandard}});
    const std::string as_bin = statement_fixture(account(6));
    auto uid = mailbox.append(
        mail_message("=?UTF-8?B?0JHQsNC90Lo=?= <noreply@tochka.com>", "=?UTF-8?B?0JLRi9C/0LjRgdC60Lg=?=",
                     {text_part("Выписки во вложениях."),
                      base64_part("text/plain; charset=windows-1251; name=\"w.txt\"", "attachment", cp1251),
                      quoted_printable_part("text/plain; charset=windows-1251",
                                            "attachment; filename=\"q.txt\"", qp_statement),
                      base64_part("application/zip", "attachment; filename=\"all.zip\"", zip),
                      base64_part("application/octet-stream", "attachment; filename=\"data.bin\"", as_bin),
                      base64_part("text/plain", "attachment; filename=\"readme.TXT\"", "не выписка"),
                      base64_part("image/png", "inline; filename=\"logo.png\"", "\x89PNG")}));

    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    const Paths expected = {filed(1, "Точка"), filed(2, "Точка"), filed(3, "Точка"),
                            filed(4, "Точка"), filed(5, "Точка"), filed(6, "Точка", "bin")};
    EXPECT_EQ(*run.files, expected);
    EXPECT_EQ(read_file_whole(expected[0]).value(), cp1251);
    EXPECT_EQ(read_file_whole(expected[1]).value(), qp_statement);
    EXPECT_EQ(read_file_whole(expected[5]).value(), as_bin);
    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[2], "Письмо UID " + std::to_string(uid) + ": Выписки");
    for (std::string_view note :
         {"  вложение: w.txt", "  вложение: q.txt", "  вложение: all.zip", "  вложение: data.bin"})
        EXPECT_TRUE(contains(run.lines, note)) << note;
    EXPECT_FALSE(contains(run.lines, "  вложение: readme.TXT"));
}

TEST_F(CollectRun, OneStatementInTwoMessagesIsListedOnce) {
    TestMailbox mailbox;
    mailbox.append(statement_mail(1));
    mailbox.append(statement_mail(1));
    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    EXPECT_EQ(*run.files, Paths{filed(1)});
    EXPECT_TRUE(contains(run.lines, "  уже есть: " + path_to_utf8(filed(1))));
}

TEST_F(CollectRun, LinksAreFollowedOnlyWhenNoAttachmentFiled) {
    TestServer web(serve_statements, TestServer::Tls::None);
    TestMailbox mailbox;
    const std::string base = web.base_url();
    std::vector<std::uint32_t> uids = {
        mailbox.append(mail_message(
            "statements@sberbank.ru", "Вложение и ссылка",
            {text_part("Также по ссылке " + base + "/st2"),
             base64_part("text/plain", "attachment; filename=\"st1.txt\"", statement_fixture(account(1)))})),
        mailbox.append(mail_message("statements@vtb.ru", "Ссылки",
                                    {text_part("Скачать: " + base + "/missing, запасная: " + base + "/st3."),
                                     text_part("<a href=\"" + base + "/st4\">ещё</a>", "html")})),
    };

    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    EXPECT_EQ(*run.files, (Paths{filed(1), filed(3, "ВТБ")}));
    for (const auto& request : web.requests())
        EXPECT_NE(request.path, "/st2");
    const std::string uid = std::to_string(uids[1]);
    auto subject = std::ranges::find(run.lines, "Письмо UID " + uid + ": Ссылки");
    ASSERT_NE(subject, run.lines.end());
    ASSERT_NE(std::next(subject), run.lines.end());
    EXPECT_TRUE(std::next(subject)->starts_with("  банк: не определён | счёт: " + account(3)));
    EXPECT_EQ(run.lines.back(), "Письмо UID " + uid + ": HTTP 404 Not Found — повторю в следующий раз");
    EXPECT_EQ(checkpoint(mailbox), uids[0]);
}

TEST_F(CollectRun, EndsWithTheLastProblemWhenNothingWasFiled) {
    TestMailbox mailbox;
    auto uid = mailbox.append(
        mail_message("x@example.com", "Ссылка", {text_part("http://127.0.0.1:1/nothing-here")}));
    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    EXPECT_TRUE(run.files->empty());
    ASSERT_EQ(run.lines.size(), 5u);
    EXPECT_TRUE(run.lines[2].starts_with("Письмо UID " + std::to_string(uid) + ": запрос не удался: "))
        << run.lines[2];
    EXPECT_TRUE(run.lines[3].starts_with("Проблемы при разборе: запрос не удался: ")) << run.lines[3];
    EXPECT_EQ(run.lines[4], "Новых выписок нет.");
    EXPECT_EQ(checkpoint(mailbox), std::nullopt);
}

TEST_F(CollectRun, RunsThatCannotStartReturnTheServersText) {
    TestMailbox mailbox;
    auto empty = collect(mailbox.settings());
    ASSERT_TRUE(empty.files) << empty.files.error();
    EXPECT_EQ(empty.lines, (Lines{"В папке «" + mailbox.name() + "» писем: 0", "Новых писем нет."}));
    EXPECT_FALSE(fs::exists(state_dir() / "mail_state.json"));

    auto wrong_password = mailbox.settings();
    wrong_password.password += "x";
    auto refused = collect(wrong_password);
    ASSERT_FALSE(refused.files);
    EXPECT_TRUE(refused.files.error().starts_with("A0001 NO ")) << refused.files.error();
    EXPECT_TRUE(refused.lines.empty());

    auto elsewhere = mailbox.settings();
    elsewhere.mailbox += "-missing";
    auto missing = collect(elsewhere);
    ASSERT_FALSE(missing.files);
    EXPECT_TRUE(missing.files.error().starts_with("A0002 NO ")) << missing.files.error();
}

TEST_F(CollectRun, AStateFileThatCannotBeWrittenIsReported) {
    TestMailbox mailbox;
    mailbox.append(statement_mail(1));
    // A folder in the file's place cannot be replaced by a file, even by root.
    fs::create_directories(state_dir() / "mail_state.json");
    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    EXPECT_EQ(*run.files, Paths{filed(1)});
    ASSERT_FALSE(run.lines.empty());
    EXPECT_TRUE(
        run.lines.back().starts_with("Не удалось сохранить прогресс: не удалось сохранить mail_state.json: "))
        << run.lines.back();
}

// Mailers fold a long name into several encoded words, each padded on its own; the archive must
// keep its ".zip", or it would be skipped without a word and lost behind the checkpoint.
TEST_F(CollectRun, NamesFoldedIntoSeveralEncodedWordsAreFiled) {
    TestMailbox mailbox;
    const std::string first_word = "=?UTF-8?B?0JLRi9C/0LjRgdC60LAg0L/QviDRgdGH0ZHRgtGDIA==?=";
    const std::string name = first_word + " =?UTF-8?B?NDA3MDI4MTAuemlw?=";
    const std::string zip = write_raw_zip({{"st.txt", statement_fixture(account(1)), ZipMethod::Deflate}});
    auto uid = mailbox.append(mail_message(
        "statements@sberbank.ru", first_word + "\r\n =?UTF-8?B?NDA3MDI4MTA=?=",
        {text_part("Выписка во вложении."), base64_part("application/zip; name=\"" + name + "\"",
                                                        "attachment; filename=\"" + name + "\"", zip)}));

    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    EXPECT_EQ(*run.files, Paths{filed(1)});
    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[2], "Письмо UID " + std::to_string(uid) + ": Выписка по счёту 40702810");
    EXPECT_TRUE(contains(run.lines, "  вложение: Выписка по счёту 40702810.zip"));
    EXPECT_EQ(checkpoint(mailbox), uid);
}

// A received subject or file name cannot add lines that look like the program's own.
TEST_F(CollectRun, SubjectsAndNamesStayOnTheirLine) {
    TestMailbox mailbox;
    const std::string fake_end =
        "=?utf-8?Q?=D0=92=D1=8B=D0=BF=D0=B8=D1=81=D0=BA=D0=B0=0D=0A=D0=9D=D0=BE=D0=B2"
        "=D1=8B=D1=85_=D0=B2=D1=8B=D0=BF=D0=B8=D1=81=D0=BE=D0=BA_=D0=BD=D0=B5=D1=82.?=";
    std::vector<std::uint32_t> uids = {
        mailbox.append(
            mail_message("statements@sberbank.ru", fake_end,
                         {text_part("Выписка во вложении."),
                          base64_part("text/plain", "attachment; filename*=utf-8''st%0D%0A%1B%7F.txt",
                                      statement_fixture(account(1)))})),
        mailbox.append(mail_message(
            "statements@sberbank.ru", "",
            {text_part("Выписка во вложении."),
             base64_part("text/plain", "attachment; filename=\"st2.txt\"", statement_fixture(account(2)))})),
    };

    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    EXPECT_EQ(*run.files, (Paths{filed(1), filed(2)}));
    EXPECT_TRUE(
        contains(run.lines, "Письмо UID " + std::to_string(uids[0]) + ": Выписка  Новых выписок нет."));
    EXPECT_TRUE(contains(run.lines, "  вложение: st    .txt"));
    EXPECT_TRUE(contains(run.lines, "Письмо UID " + std::to_string(uids[1]) + ": (без темы)"));
    EXPECT_FALSE(contains(run.lines, "Новых выписок нет."));
}

// Accountants forward the bank's mail as an attachment, and forward such forwards again.
TEST_F(CollectRun, ForwardedStatementMailsAreRead) {
    TestServer web(serve_statements, TestServer::Tls::None);
    auto forward = [](const std::string& message, std::string_view transfer_encoding) {
        return mail_message(
            "Бухгалтер <buh@firm.example>", "Fwd: выписка",
            {text_part("Пересылаю выписку."), attached_message_part(message, transfer_encoding)});
    };
    const std::string link_mail =
        mail_message("statements@vtb.ru", "Ссылка", {text_part("Скачать: " + web.base_url() + "/st4")});
    TestMailbox mailbox;
    std::vector<std::uint32_t> uids = mailbox.append_all({
        forward(statement_mail(1), "8bit"),
        forward(statement_mail(2), "base64"),
        forward(forward(statement_mail(3), "base64"), "7bit"),
        forward(link_mail, "8bit"),
    });

    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    EXPECT_EQ(*run.files, (Paths{filed(1, "Банк"), filed(2, "Банк"), filed(3, "Банк"), filed(4, "Банк")}));
    for (std::string_view note : {"  вложение: st1.txt", "  вложение: st2.txt", "  вложение: st3.txt"})
        EXPECT_TRUE(contains(run.lines, note)) << note;
    EXPECT_EQ(checkpoint(mailbox), uids.back());
}

// One PHP mail library forwards with "Content-Transfer-Encoding: base64" on the attached message
// and then writes the message as it is; decoded as Base64 it would be no message at all.
TEST_F(CollectRun, AForwardSaidToBeBase64ButSentAsItIsIsRead) {
    TestMailbox mailbox;
    const std::string forward =
        mail_message("Бухгалтер <buh@firm.example>", "Fwd: выписка",
                     {text_part("Пересылаю выписку."), mislabelled_attached_message_part(statement_mail(1))});
    ASSERT_TRUE(
        forward.contains("Content-Transfer-Encoding: base64\r\n\r\nFrom: Выписки <statements@sberbank.ru>"));
    auto uid = mailbox.append(forward);

    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    EXPECT_EQ(*run.files, Paths{filed(1, "Банк")});
    EXPECT_EQ(read_file_whole(filed(1, "Банк")).value_or(""), statement_fixture(account(1)));
    EXPECT_TRUE(contains(run.lines, "  вложение: st1.txt"));
    EXPECT_EQ(checkpoint(mailbox), uid);
}

// "Выписка.bat" that begins like a statement must not land in the statements folder as a batch
// file that a double click runs.
TEST_F(CollectRun, AStatementSentAsABatchFileIsFiledAsText) {
    TestMailbox mailbox;
    auto uid = mailbox.append(mail_message(
        "Выписки <statements@sberbank.ru>", "Выписка",
        {text_part("Выписка во вложении."),
         base64_part("application/octet-stream",
                     "attachment; filename*=utf-8''%D0%92%D1%8B%D0%BF%D0%B8%D1%81%D0%BA%D0%B0.bat",
                     statement_fixture(account(1)))}));

    auto run = collect(mailbox.settings());
    ASSERT_TRUE(run.files) << run.files.error();
    EXPECT_EQ(*run.files, Paths{filed(1, "Сбербанк", "txt")});
    EXPECT_TRUE(contains(run.lines, "  вложение: Выписка.bat"));
    std::vector<fs::path> in_folder;
    for (const auto& entry : fs::directory_iterator(filed(1).parent_path()))
        in_folder.push_back(entry.path());
    EXPECT_EQ(in_folder, Paths{filed(1, "Сбербанк", "txt")});
    EXPECT_EQ(checkpoint(mailbox), uid);
}
