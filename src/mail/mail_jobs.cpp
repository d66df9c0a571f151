#include "mail/mail.hpp"

#include <thread>

namespace {
void unavailable(Sender<MailEvent> tx, std::string text) { tx.send(MailEvent{MailEvent::Failed{std::move(text)}}); }
} // namespace

Receiver<MailEvent> spawn_mail_probe_job(MailSettings) {
    auto [tx, rx] = make_channel<MailEvent>();
    std::thread(unavailable, std::move(tx), std::string("проверка доступа в этой сборке ещё не доступна")).detach();
    return std::move(rx);
}

Receiver<MailEvent> spawn_mail_collect_job(MailSettings, std::filesystem::path, bool) {
    auto [tx, rx] = make_channel<MailEvent>();
    std::thread(unavailable, std::move(tx), std::string("сбор почты в этой сборке ещё не доступен")).detach();
    return std::move(rx);
}
