#pragma once
// 1C client-bank statements: recognising them in received bytes, naming their bank, and filing
// them (ZIP archives opened) into the output folder as <date>/<bank>_<account>.<ext>.
// Fetching the bytes is the mail and bank modules' business.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Receives one text line at a time, in order, on the reporting thread; it cannot fail.
using LineSink = std::function<void(std::string)>;

// What one recognised statement says. Every present text is trimmed and never empty.
struct StatementInfo {
    std::optional<std::string> account;      // header "РасчСчет"
    std::optional<std::string> sender;       // header "Отправитель"
    std::optional<std::string> bank;         // display name from the bank naming chain
    std::optional<std::string> period_start; // "ДатаНачала" as written
    std::optional<std::string> period_end;   // "ДатаКонца" as written
    std::optional<std::string> owner;        // from the section where the statement's account pays or receives
    std::optional<std::string> owner_inn;
    std::uint64_t operation_count = 0; // lines beginning with "СекцияДокумент="

    bool operator==(const StatementInfo&) const = default;
};

// Nothing when the bytes do not begin with "1CClientBankExchange". The file name (with any
// folders) only helps name the bank.
std::optional<StatementInfo> parse_1c_statement(std::string_view bytes, std::string_view file_name);

// The trimmed value of the first line that begins with "key="; nothing when that value is empty
// or no line begins so.
std::optional<std::string> find_header_value(std::string_view text, std::string_view key);
std::optional<std::string> find_section_value(std::string_view section, std::string_view key);

// "ПАО Сбербанк" → "Сбербанк" and so on for the banks we know; nothing for the others.
std::optional<std::string> normalize_bank_name(std::string_view name);

// Files every statement in the received bytes (a single file or a ZIP archive of them) under
// out_dir and returns their paths in filing order; an empty list means nothing was a statement.
// The bank hint names the bank of a statement that names none. Notes go to the sink.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string>
process_statement_file(std::string_view bytes, std::string_view file_name, const std::filesystem::path& out_dir,
                       std::optional<std::string_view> bank_hint, const LineSink& notes);

// Files one statement (bytes that parse_1c_statement recognises under this file name).
[[nodiscard]] std::expected<std::filesystem::path, std::string>
save_statement(std::string_view bytes, std::string_view file_name, const std::filesystem::path& out_dir,
               std::optional<std::string_view> bank_hint, const LineSink& notes);

// Removes from the folder the temporary files ("<statement name>.tmp-<pid>-<n>") that a filing
// killed between writing and renaming left behind: those not written for max_age. A filing of a
// running copy takes milliseconds, so its file is never that old; nothing else is touched, and a
// file that cannot be removed is left for the next time. Filing calls it before it writes.
void remove_stale_temporaries(const std::filesystem::path& folder,
                              std::chrono::minutes max_age = std::chrono::minutes(10));

// A bank or account as one safe file-name part: last path component only, forbidden characters
// replaced, trimmed of blanks and dots, never empty, blanks as "_".
std::string sanitize_file_part(std::string_view text);
// Control characters and "*:<>?| become "_"; everything else is kept.
std::string replace_forbidden_chars(std::string_view text);
