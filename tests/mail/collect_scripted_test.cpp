// A collection run against a scripted server, for the server failures a real one does not make.
#include "mail/collect.hpp"
#include "mail/mail_fixtures.hpp"
#include "mail/scripted_imap.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

struct ScriptedRun {
    std::expected<std::vector<fs::path>, std::string> files;
    Lines lines;
    std::size_t messages_to_retry = 0;
};

ScriptedRun collect_against(ScriptedImap& server, const TempDir& dir) {
    MailSettings settings;
    settings.host = "localhost";
    settings.port = server.port();
    ScriptedRun run;
    auto outcome = collect_with_outcome(
        settings, dir.path() / "out", false, [&](std::string line) { run.lines.push_back(std::move(line)); },
        dir.path());
    if (outcome) {
        run.files = std::move(outcome->files);
        run.messages_to_retry = outcome->messages_to_retry;
    } else {
        run.files = std::unexpected(std::move(outcome.error()));
    }
    return run;
}

std::string account(std::uint32_t uid) {
    return std::string(kFixtureAccount.substr(0, kFixtureAccount.size() - 1)) + std::to_string(uid);
}

// The answer to "UID FETCH {uid} BODY.PEEK[]" carrying a bank's mail with one statement for
// account(uid) attached.
ImapReply statement_fetch(std::string_view tag, std::uint32_t uid) {
    std::string message = mail_message(
        "statements@sberbank.ru", "Выписка " + std::to_string(uid),
        {base64_part("text/plain", "attachment; filename=\"st.txt\"", statement_fixture(account(uid)))});
    return say("* 1 FETCH (UID " + std::to_string(uid) + " BODY[] {" + std::to_string(message.size()) +
               "}\r\n" + message + ")\r\n" + std::string(tag) + " OK done\r\n");
}

ImapReply plain_fetch(std::string_view tag, std::uint32_t uid) {
    const std::string message = "Subject: hello\r\n\r\nno statement here\r\n";
    return say("* 1 FETCH (UID " + std::to_string(uid) + " BODY[] {" + std::to_string(message.size()) +
               "}\r\n" + message + ")\r\n" + std::string(tag) + " OK done\r\n");
}

fs::path filed(const TempDir& dir, std::uint32_t uid) {
    return dir.path() / "out" / "2024-03-01" / utf8_to_path("Сбербанк_" + account(uid) + ".txt");
}

std::optional<std::uint32_t> stored_checkpoint(const TempDir& dir) {
    auto checkpoint = load_checkpoint(dir.path());
    if (!checkpoint || !checkpoint->last_uid.contains("INBOX"))
        return std::nullopt;
    return checkpoint->last_uid.at("INBOX");
}

bool has_line(const Lines& lines, std::string_view start) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(start); });
}

} // namespace

TEST(CollectScripted, MessagesThatCannotBeFetchedAreReadAgainNextTime) {
    ScriptedImap server("* OK ready\r\n", {
                                              say("A0001 OK logged in\r\n"),
                                              say("A0002 OK selected\r\n"),
                                              say("* SEARCH 7 8\r\nA0003 OK done\r\n"),
                                              say("A0004 NO message gone\r\n"),
                                              say("* 2 FETCH (UID 8 FLAGS ())\r\nA0005 OK done\r\n"),
                                              say("* BYE\r\nA0006 OK bye\r\n"),
                                          });
    TempDir dir;
    auto [files, lines, to_retry] = collect_against(server, dir);
    ASSERT_TRUE(files) << files.error();
    EXPECT_TRUE(files->empty());
    EXPECT_EQ(lines,
              (Lines{
                  "В папке «INBOX» писем: 2",
                  "Просматриваю последние 2 писем…",
                  "Письмо UID 7: не удалось прочитать (A0004 NO message gone) — повторю в следующий раз",
                  "Письмо UID 8: не удалось прочитать (письмо UID 8: сервер не вернул содержимое) — повторю "
                  "в следующий раз",
                  "Проблемы при разборе: письмо UID 8: сервер не вернул содержимое",
                  "Новых выписок нет.",
              }));
    EXPECT_EQ(to_retry, 2u);
    const auto& commands = server.commands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[2], "A0003 UID SEARCH ALL\r\n");
    EXPECT_EQ(commands[3], "A0004 UID FETCH 7 BODY.PEEK[]\r\n");
    EXPECT_EQ(commands[5], "A0006 LOGOUT\r\n");
    EXPECT_FALSE(fs::exists(dir.path() / "mail_state.json"));
}

TEST(CollectScripted, ABrokenConnectionIsReplacedForTheNextMessage) {
    struct Case {
        std::string name;
        ImapReply broken_answer; // to "UID FETCH 7 BODY.PEEK[]"
        PeerEnd end;
        std::string error_start;
    };
    const Case cases[] = {
        // Refused unread, so the connection still holds the literal and cannot carry a command.
        {"literal over the bound", say("* 2 FETCH (UID 7 BODY[] {67108865}\r\n"), PeerEnd::WaitForClose,
         "слишком большой ответ сервера: 67108865 байт"},
        {"cut inside the literal", say("* 2 FETCH (UID 7 BODY[] {400}\r\nFrom: x@example.com\r\n"),
         PeerEnd::CloseAbrupt, "ошибка чтения литерала: "},
        {"closed between lines", say("* 2 FETCH (UID 7 FLAGS ())\r\n"), PeerEnd::CloseClean,
         "сервер закрыл соединение"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedImap server({
            {"* OK ready\r\n",
             {say("A0001 OK logged in\r\n"), say("A0002 OK selected\r\n"),
              say("* SEARCH 6 7 8 9\r\nA0003 OK done\r\n"), statement_fetch("A0004", 6), c.broken_answer},
             c.end},
            {"* OK ready again\r\n",
             {say("A0001 OK logged in\r\n"), say("A0002 OK selected\r\n"), statement_fetch("A0003", 8),
              statement_fetch("A0004", 9), say("* BYE\r\nA0005 OK bye\r\n")}},
        });
        TempDir dir;
        auto [files, lines, to_retry] = collect_against(server, dir);
        ASSERT_TRUE(files) << files.error();
        EXPECT_EQ(*files, (std::vector<fs::path>{filed(dir, 6), filed(dir, 8), filed(dir, 9)}));
        auto failure = std::ranges::find_if(
            lines, [](const std::string& line) { return line.starts_with("Письмо UID 7: "); });
        ASSERT_NE(failure, lines.end());
        EXPECT_TRUE(failure->starts_with("Письмо UID 7: не удалось прочитать (" + c.error_start)) << *failure;
        EXPECT_TRUE(failure->ends_with(") — повторю в следующий раз")) << *failure;
        // The failed message holds the checkpoint, so the next run reads it again.
        EXPECT_EQ(stored_checkpoint(dir), 6u);
        EXPECT_EQ(to_retry, 1u);

        const auto& commands = server.commands();
        ASSERT_EQ(commands.size(), 10u);
        EXPECT_EQ(commands[4], "A0005 UID FETCH 7 BODY.PEEK[]\r\n");
        EXPECT_TRUE(commands[5].starts_with("A0001 LOGIN ")) << commands[5];
        EXPECT_EQ(commands[6], "A0002 SELECT \"INBOX\"\r\n");
        EXPECT_EQ(commands[7], "A0003 UID FETCH 8 BODY.PEEK[]\r\n");
        EXPECT_EQ(commands[9], "A0005 LOGOUT\r\n");
    }
}

TEST(CollectScripted, ARunEndsWhenNoNewConnectionCanBeMade) {
    ScriptedImap server({
        {"* OK ready\r\n",
         {say("A0001 OK logged in\r\n"), say("A0002 OK selected\r\n"),
          say("* SEARCH 6 7 8 9\r\nA0003 OK done\r\n"), statement_fetch("A0004", 6),
          say("* 2 FETCH (UID 7 BODY[] {400}\r\nFrom: x@example.com\r\n")},
         PeerEnd::CloseAbrupt},
        {"* OK ready again\r\n", {say("A0001 NO [UNAVAILABLE] try later\r\n")}},
    });
    TempDir dir;
    auto [files, lines, to_retry] = collect_against(server, dir);
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, std::vector<fs::path>{filed(dir, 6)});
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(has_line(lines, "Письмо UID 7: не удалось прочитать (ошибка чтения литерала: "))
        << lines.back();
    // The message the lost connection kept from being read says why, once; later ones are not tried.
    auto about_8 = [](const std::string& line) { return line.starts_with("Письмо UID 8"); };
    EXPECT_EQ(std::ranges::count_if(lines, about_8), 1);
    EXPECT_TRUE(has_line(lines, "Письмо UID 8: не удалось прочитать (A0001 NO [UNAVAILABLE] try later) — "
                                "повторю в следующий раз"));
    EXPECT_FALSE(has_line(lines, "Письмо UID 9"));
    EXPECT_EQ(stored_checkpoint(dir), 6u);
    // 7 and 8 failed, and 9 was never tried: all three wait for the next run.
    EXPECT_EQ(to_retry, 3u);
    const auto& commands = server.commands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_TRUE(commands[5].starts_with("A0001 LOGIN ")) << commands[5];
}

TEST(CollectScripted, AnUnorderedSearchAnswerIsReadFromTheLowestUidUp) {
    ScriptedImap server("* OK ready\r\n", {
                                              say("A0001 OK logged in\r\n"),
                                              say("A0002 OK selected\r\n"),
                                              say("* SEARCH 9 2 7 5\r\nA0003 OK done\r\n"),
                                              plain_fetch("A0004", 2),
                                              plain_fetch("A0005", 5),
                                              say("A0006 NO [UNAVAILABLE] try later\r\n"),
                                              plain_fetch("A0007", 9),
                                              say("* BYE\r\nA0008 OK bye\r\n"),
                                          });
    TempDir dir;
    auto [files, lines, to_retry] = collect_against(server, dir);
    ASSERT_TRUE(files) << files.error();
    const auto& commands = server.commands();
    ASSERT_EQ(commands.size(), 8u);
    EXPECT_EQ(commands[3], "A0004 UID FETCH 2 BODY.PEEK[]\r\n");
    EXPECT_EQ(commands[4], "A0005 UID FETCH 5 BODY.PEEK[]\r\n");
    EXPECT_EQ(commands[5], "A0006 UID FETCH 7 BODY.PEEK[]\r\n");
    EXPECT_EQ(commands[6], "A0007 UID FETCH 9 BODY.PEEK[]\r\n");
    // Below the failed message, never past it.
    EXPECT_EQ(stored_checkpoint(dir), 5u);
    EXPECT_EQ(to_retry, 1u);
}
