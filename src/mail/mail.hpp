#pragma once
// The mail side: the IMAP client, the mailbox probe, the collection run, the mail jobs and the
// mail command line. Statement recognition and filing are the statements module's.

#include "platform/channel.hpp"
#include "settings/settings.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What a mail job sends to the window; the last event of a job is ProbeOk, Done or Failed.
struct MailEvent {
    struct Progress {
        std::string line;
    };
    struct ProbeOk {
        std::string report;
    };
    struct Done {
        std::vector<std::filesystem::path> files;
    };
    struct Failed {
        std::string text;
    };
    std::variant<Progress, ProbeOk, Done, Failed> value;
};

// Process-wide set-up of the mail libraries; main calls it once, before any thread starts.
void init_mail_libraries();
// Their clean-up; main calls it once no thread is left that parses mail.
void clean_up_mail_libraries();

// Connects with the mail settings, logs in, counts folders and messages and lists the five newest
// messages without marking anything read. The report's lines each end with a line feed; on any
// failure the error text alone is the result.
[[nodiscard]] std::expected<std::string, std::string> probe_mailbox(const MailSettings& settings);

// Start the job on a thread of its own and return the receiving end at once.
Receiver<MailEvent> spawn_mail_probe_job(MailSettings settings);
Receiver<MailEvent> spawn_mail_collect_job(MailSettings settings, std::filesystem::path out_dir, bool force_all);

// "--mail-probe", "--mail-collect" or "--mail-collect-all"; the error text is printed by main.
[[nodiscard]] std::expected<void, std::string> run_mail_cli(std::string_view option);
