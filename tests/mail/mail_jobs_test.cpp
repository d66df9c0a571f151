// The mail jobs, seen through their channels as the window sees them.
#include "mail/dovecot_mailbox.hpp"
#include "mail/mail_fixtures.hpp"
#include "mail/mail_jobs.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

// Every event up to the closing of the channel; recv blocks, so nothing here sleeps.
std::vector<MailEvent> drain(Receiver<MailEvent> events) {
    std::vector<MailEvent> seen;
    while (auto event = events.recv())
        seen.push_back(std::move(*event));
    return seen;
}

template <class Variant> const Variant* as(const MailEvent& event) {
    return std::get_if<Variant>(&event.value);
}

} // namespace

TEST(MailJobs, CollectionSendsEveryLineInOrderThenTheFiles) {
    TestMailbox mailbox;
    for (int i = 1; i <= 2; ++i)
        mailbox.append(
            mail_message("statements@sberbank.ru", "Выписка",
                         {base64_part("text/plain", "attachment; filename=\"st.txt\"",
                                      statement_fixture("4070281090000000000" + std::to_string(i)))}));
    TempDir dir;
    auto events = drain(start_mail_collect_job(mailbox.settings(), dir.path() / "out", false, dir.path()));

    // Two lines to start, then per message its subject, the filing note and the attachment note.
    ASSERT_EQ(events.size(), 2u + 2 * 3 + 1);
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        ASSERT_TRUE(as<MailEvent::Progress>(events[i])) << i;
    EXPECT_EQ(as<MailEvent::Progress>(events[0])->line, "В папке «" + mailbox.name() + "» писем: 2");
    EXPECT_EQ(as<MailEvent::Progress>(events[1])->line, "Просматриваю последние 2 писем…");
    EXPECT_EQ(as<MailEvent::Progress>(events[4])->line, "  вложение: st.txt");
    const auto* done = as<MailEvent::Done>(events.back());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->files.size(), 2u);
}

TEST(MailJobs, CollectionFailureCarriesTheBareError) {
    TestMailbox mailbox;
    auto settings = mailbox.settings();
    settings.password += "x";
    TempDir dir;
    auto events = drain(start_mail_collect_job(settings, dir.path(), false, dir.path()));
    ASSERT_EQ(events.size(), 1u);
    const auto* failed = as<MailEvent::Failed>(events.front());
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->text.starts_with("A0001 NO ")) << failed->text;
}

TEST(MailJobs, ProbeSendsItsProgressThenTheReportOrTheError) {
    TestMailbox mailbox;
    auto reached = drain(spawn_mail_probe_job(mailbox.settings()));
    ASSERT_EQ(reached.size(), 2u);
    ASSERT_TRUE(as<MailEvent::Progress>(reached[0]));
    EXPECT_EQ(as<MailEvent::Progress>(reached[0])->line, "Подключаюсь к почтовому серверу…");
    ASSERT_TRUE(as<MailEvent::ProbeOk>(reached[1]));
    EXPECT_TRUE(as<MailEvent::ProbeOk>(reached[1])->report.starts_with("✔ Подключение установлено: "));

    auto unreachable = mailbox.settings();
    unreachable.host = "127.0.0.1";
    unreachable.port = 1;
    auto failed = drain(spawn_mail_probe_job(unreachable));
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_TRUE(as<MailEvent::Progress>(failed[0]));
    ASSERT_TRUE(as<MailEvent::Failed>(failed[1]));
    EXPECT_TRUE(
        as<MailEvent::Failed>(failed[1])->text.starts_with("проверка доступа не удалась: нет соединения с "))
        << as<MailEvent::Failed>(failed[1])->text;
}
