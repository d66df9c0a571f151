// The collection run over one mailbox.
#include "mail/collect.hpp"

#include "mail/imap_session.hpp"
#include "mail/links.hpp"
#include "mail/mail_jobs.hpp"
#include "mail/mail_text.hpp"
#include "mail/mime_message.hpp"
#include "platform/http_client.hpp"

#include <algorithm>

namespace {

// The client words the server's own refusal as its tagged line ("A0004 NO ..."); any other error
// means the connection itself failed and may still hold the rest of an answer.
bool is_server_refusal(std::string_view error) {
    if (!error.starts_with('A'))
        return false;
    std::size_t digits = 1;
    while (digits < error.size() && error[digits] >= '0' && error[digits] <= '9')
        ++digits;
    return digits >= 5 && digits < error.size() && error[digits] == ' ';
}

std::string attachment_name(const MimeAttachment& attachment) {
    if (attachment.disposition_filename)
        return *attachment.disposition_filename;
    if (attachment.content_type_name)
        return *attachment.content_type_name;
    return "attachment.bin";
}

// The bytes of a plain-text part as they stand in the message, with only the transfer encoding
// undone, so the parser's character set conversion cannot change a Windows-1251 statement;
// nullopt for other parts and when the parser could not place the body.
std::optional<std::string> raw_text_bytes(const MimeMessage& message, const MimeAttachment& attachment) {
    if (!attachment.plain_text)
        return std::nullopt;
    auto raw = message.raw_body(attachment);
    if (!raw)
        return std::nullopt;
    return undo_transfer_encoding(*raw, attachment.transfer_encoding);
}

// How every connection of a run begins: connect, LOGIN, SELECT.
std::expected<ImapSession, std::string> open_mailbox(const MailSettings& settings) {
    auto session = ImapSession::connect(settings.host, settings.port);
    if (!session)
        return std::unexpected(session.error());
    if (auto login = session->login(settings.user, settings.password); !login)
        return std::unexpected(login.error());
    if (auto selected = session->select(settings.mailbox); !selected)
        return std::unexpected(selected.error());
    return session;
}

class Run {
  public:
    Run(ImapSession session, const MailSettings& settings, const std::filesystem::path& out_dir,
        const LineSink& progress, const HttpClient& http, std::optional<std::uint32_t> stored)
        : m_session(std::move(session)), m_settings(settings), m_out_dir(out_dir), m_progress(progress),
          m_http(http), m_checkpoint(stored) {}

    // True when a connection is open for message uid: after a broken one a new connection is
    // made. When that fails, uid is reported as not read, with the reason, and the run ends.
    bool connected(std::uint32_t uid);
    void read_message(std::uint32_t uid);
    // Says goodbye on the connection still open, if any.
    void logout();
    const RunCheckpoint& checkpoint() const { return m_checkpoint; }
    const std::optional<std::string>& last_problem() const { return m_last_problem; }
    std::size_t messages_to_retry() const { return m_messages_to_retry; }
    // Messages of the run that were not even tried: they wait for the next run too.
    void left_unread(std::size_t count) { m_messages_to_retry += count; }
    std::vector<std::filesystem::path> take_files() { return std::move(m_files); }

  private:
    struct Message {
        std::vector<std::string> notes;
        std::vector<std::filesystem::path> files;
        std::optional<std::string> error;
    };
    std::optional<MimeMessage> fetch(std::uint32_t uid);
    void not_read(std::uint32_t uid, std::string error);
    void file_attachments(const MimeMessage& message, std::optional<std::string_view> hint, Message& state,
                          const LineSink& notes);
    void close(std::uint32_t uid, std::string_view subject, Message& state);

    // Empty after a connection-level failure until the next message asks for a new one.
    std::optional<ImapSession> m_session;
    bool m_reconnect_failed = false;
    const MailSettings& m_settings;
    const std::filesystem::path& m_out_dir;
    const LineSink& m_progress;
    const HttpClient& m_http;
    RunCheckpoint m_checkpoint;
    std::optional<std::string> m_last_problem;
    std::size_t m_messages_to_retry = 0;
    std::vector<std::filesystem::path> m_files;
};

bool Run::connected(std::uint32_t uid) {
    if (m_session)
        return true;
    if (m_reconnect_failed)
        return false;
    auto reopened = open_mailbox(m_settings);
    if (!reopened) {
        m_reconnect_failed = true;
        not_read(uid, std::move(reopened.error()));
        return false;
    }
    m_session = std::move(*reopened);
    return true;
}

void Run::logout() {
    if (m_session)
        m_session->logout();
}

std::optional<MimeMessage> Run::fetch(std::uint32_t uid) {
    std::string uid_text = std::to_string(uid);
    std::optional<MimeMessage> message;
    {
        auto fetched = m_session->command("UID FETCH " + uid_text + " BODY.PEEK[]");
        std::string error;
        if (!fetched) {
            error = fetched.error();
            // A broken connection may still hold the rest of the answer, and a later answer
            // would be mixed with it: it is dropped, and the next message gets a new one.
            if (!is_server_refusal(error))
                m_session.reset();
        } else if (fetched->literals.empty())
            error = "письмо UID " + uid_text + ": сервер не вернул содержимое";
        if (!error.empty()) {
            not_read(uid, std::move(error));
            return std::nullopt;
        }
        // The answer is released at the end of this block, so the message is held once.
        message = MimeMessage::parse(fetched->literals.front());
    }
    if (!message) {
        m_progress("Письмо UID " + uid_text + ": не удалось разобрать, пропускаю");
        m_checkpoint.message_failed();
    }
    return message;
}

void Run::not_read(std::uint32_t uid, std::string error) {
    m_progress("Письмо UID " + std::to_string(uid) + ": не удалось прочитать (" + error +
               ") — повторю в следующий раз");
    m_last_problem = std::move(error);
    ++m_messages_to_retry;
    m_checkpoint.message_failed();
}

void Run::file_attachments(const MimeMessage& message, std::optional<std::string_view> hint, Message& state,
                           const LineSink& notes) {
    for (const auto& attachment : message.attachments()) {
        std::string name = attachment_name(attachment);
        auto bytes = raw_text_bytes(message, attachment);
        // Scans and invoices are judged by their first bytes before anything more is decoded.
        std::string start =
            bytes ? std::string() : message.decoded_prefix(attachment, kStatementPrefix.size());
        if (!is_statement_candidate(name, bytes ? std::string_view(*bytes) : std::string_view(start)))
            continue;
        if (!bytes)
            bytes = message.decoded_contents(attachment);
        auto filed = process_statement_file(*bytes, name, m_out_dir, hint, notes);
        if (!filed) {
            // Files already written stay on disk; the message is read again next time.
            state.error = std::move(filed.error());
            state.files.clear();
            return;
        }
        if (filed->empty())
            continue;
        notes("  вложение: " + one_line(name));
        std::ranges::move(*filed, std::back_inserter(state.files));
    }
}

void Run::close(std::uint32_t uid, std::string_view subject, Message& state) {
    std::string uid_text = std::to_string(uid);
    if (!state.files.empty()) {
        m_progress("Письмо UID " + uid_text + ": " + std::string(subject));
        for (auto& note : state.notes)
            m_progress(std::move(note));
        for (auto& path : state.files)
            if (std::ranges::find(m_files, path) == m_files.end())
                m_files.push_back(std::move(path));
    }
    if (state.error) {
        m_progress("Письмо UID " + uid_text + ": " + *state.error + " — повторю в следующий раз");
        m_last_problem = std::move(state.error);
        ++m_messages_to_retry;
        m_checkpoint.message_failed();
    } else {
        m_checkpoint.message_closed(uid);
    }
}

void Run::read_message(std::uint32_t uid) {
    auto message = fetch(uid);
    if (!message)
        return;
    std::string subject = shown_subject(message->subject());
    auto hint = bank_hint_for_address(message->from_address());
    Message state;
    LineSink notes = push_note(state.notes);
    file_attachments(*message, hint, state, notes);
    if (state.files.empty()) {
        auto outcome = follow_mail_links(*message, m_out_dir, hint, notes, m_http, std::move(state.error));
        state.files = std::move(outcome.files);
        state.error = std::move(outcome.error);
    }
    close(uid, subject, state);
}

// Everything from the search on, over a session whose mailbox is selected.
std::expected<CollectOutcome, std::string> collect_in_session(ImapSession session, Checkpoint checkpoint,
                                                              const MailSettings& settings,
                                                              const std::filesystem::path& out_dir,
                                                              bool force_all, const LineSink& progress,
                                                              const std::filesystem::path& state_dir) {
    std::optional<std::uint32_t> stored;
    if (auto entry = checkpoint.last_uid.find(settings.mailbox); entry != checkpoint.last_uid.end())
        stored = entry->second;

    auto search = session.command("UID SEARCH ALL");
    if (!search)
        return std::unexpected(search.error());
    auto uids = next_search_uid(search->text);
    progress("В папке «" + settings.mailbox + "» писем: " + std::to_string(uids.size()));

    auto chosen = choose_messages(uids, stored, force_all, settings.limit);
    if (chosen.empty()) {
        session.logout();
        progress("Новых писем нет.");
        return CollectOutcome{};
    }
    if (force_all || !stored)
        progress("Просматриваю последние " + std::to_string(chosen.size()) + " писем…");
    else
        progress("Новых писем: " + std::to_string(chosen.size()) + " (UID > " + std::to_string(*stored) +
                 ")");

    auto http = HttpClient::create(link_client_options());
    if (!http)
        return std::unexpected(http.error());

    Run run(std::move(session), settings, out_dir, progress, *http, stored);
    // When a new connection cannot be made, the messages not read are read by the next run, as
    // after any failure.
    for (std::size_t index = 0; index < chosen.size(); ++index) {
        if (!run.connected(chosen[index])) {
            run.left_unread(chosen.size() - index - 1);
            break;
        }
        run.read_message(chosen[index]);
    }
    run.logout();

    if (auto raised = run.checkpoint().raised()) {
        checkpoint.last_uid[settings.mailbox] = *raised;
        if (auto saved = save_checkpoint(checkpoint, state_dir); !saved)
            progress("Не удалось сохранить прогресс: " + saved.error());
    }
    CollectOutcome outcome{run.take_files(), run.messages_to_retry()};
    if (!outcome.files.empty())
        return outcome;
    if (run.last_problem())
        progress("Проблемы при разборе: " + *run.last_problem());
    progress("Новых выписок нет.");
    return outcome;
}

} // namespace

std::expected<std::vector<std::filesystem::path>, std::string>
collect_from_mail(const MailSettings& settings, const std::filesystem::path& out_dir, bool force_all,
                  const LineSink& progress, const std::filesystem::path& state_dir) {
    auto outcome = collect_with_outcome(settings, out_dir, force_all, progress, state_dir);
    if (!outcome)
        return std::unexpected(std::move(outcome.error()));
    return std::move(outcome->files);
}

std::expected<CollectOutcome, std::string> collect_with_outcome(const MailSettings& settings,
                                                                const std::filesystem::path& out_dir,
                                                                bool force_all, const LineSink& progress,
                                                                const std::filesystem::path& state_dir) {
    // A missing or unreadable state file counts as an empty checkpoint.
    Checkpoint checkpoint = load_checkpoint(state_dir).value_or(Checkpoint{});
    auto session = open_mailbox(settings);
    if (!session)
        return std::unexpected(session.error());
    return collect_in_session(std::move(*session), std::move(checkpoint), settings, out_dir, force_all,
                              progress, state_dir);
}

LinkOutcome follow_mail_links(const MimeMessage& message, const std::filesystem::path& out_dir,
                              std::optional<std::string_view> bank_hint, const LineSink& notes,
                              const HttpClient& http, std::optional<std::string> message_error) {
    return follow_links(links_to_follow(message.link_bodies()), out_dir, bank_hint, notes, http,
                        std::move(message_error));
}
