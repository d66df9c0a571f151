// A collection run against a scripted server, for the server failures a real one does not make.
#include "mail/collect.hpp"
#include "mail/scripted_imap.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

std::pair<std::expected<std::vector<fs::path>, std::string>, Lines> collect_against(ScriptedImap& server,
                                                                                    const TempDir& dir) {
    MailSettings settings;
    settings.host = "localhost";
    settings.port = server.port();
    Lines lines;
    auto files = collect_from_mail(
        settings, dir.path() / "out", false, [&](std::string line) { lines.push_back(std::move(line)); },
        dir.path());
    return {std::move(files), std::move(lines)};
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
    auto [files, lines] = collect_against(server, dir);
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
    const auto& commands = server.commands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[2], "A0003 UID SEARCH ALL\r\n");
    EXPECT_EQ(commands[3], "A0004 UID FETCH 7 BODY.PEEK[]\r\n");
    EXPECT_EQ(commands[5], "A0006 LOGOUT\r\n");
    EXPECT_FALSE(fs::exists(dir.path() / "mail_state.json"));
}

TEST(CollectScripted, NothingMoreIsSentOnABrokenConnection) {
    // The answer announces a literal beyond the client's bound: the client refuses it unread, so
    // the connection still holds it and cannot carry another command.
    ScriptedImap server("* OK ready\r\n",
                        {
                            say("A0001 OK logged in\r\n"),
                            say("A0002 OK selected\r\n"),
                            say("* SEARCH 7 8 9\r\nA0003 OK done\r\n"),
                            say("* 1 FETCH (UID 7 BODY[] {67108865}\r\n"),
                        },
                        PeerEnd::WaitForClose);
    TempDir dir;
    auto [files, lines] = collect_against(server, dir);
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(lines,
              (Lines{
                  "В папке «INBOX» писем: 3",
                  "Просматриваю последние 3 писем…",
                  "Письмо UID 7: не удалось прочитать (слишком большой ответ сервера: 67108865 байт) — "
                  "повторю в следующий раз",
                  "Проблемы при разборе: слишком большой ответ сервера: 67108865 байт",
                  "Новых выписок нет.",
              }));
    EXPECT_EQ(server.commands().size(), 4u);
}
