// One statement from the bank API: order, task number, polling, download and filing.
#include "sber/sber_internal.hpp"
#include "statements/statements.hpp"

#include <nlohmann/json.hpp>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBankName = "Сбербанк";
// A not-ready answer beyond this count gives up (about two minutes of 2-second pauses); any
// poll without a link beyond the second count (about three minutes) does too.
constexpr int kNotReadyLimit = 60;
// Both limits are compared with one shared counter. After 60 successful answers without a link, a
// single not-ready answer makes it 61 and ends the wait, while another successful answer could
// still go on up to 90.
constexpr int kNoLinkLimit = 90;

// The order path and the task path of one API version stay together, so a task number is asked
// about under the version that issued it.
struct PathPair {
    std::string_view order;
    std::string_view tasks;
};
// Tried in this order; the second pair is used only when the first answers 404 or cannot be
// reached.
constexpr PathPair kPathPairs[] = {
    {"/fintech/api/v1/statement/files", "/fintech/api/v1/statement/tasks-for-download"},
    {"/fintech/api/v2/statement/files", "/fintech/api/v2/statement/tasks-for-download"},
};

void send_status(const Sender<ApiEvent>& events, std::string text) {
    (void)events.send({ApiEvent::Status{std::move(text)}});
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// A task number written as text, possibly with its quotes: "12345", "\"12345\"".
std::optional<std::uint64_t> task_number_from_text(std::string_view text) {
    text = trim_unicode(text);
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return parse_unsigned_decimal(text);
}

// Negative and fractional numbers, like the other JSON kinds, give no task number.
std::optional<std::uint64_t> task_number_of(const JsonValue& value) {
    if (value.kind == JsonValue::Kind::Unsigned) return value.unsigned_value;
    if (value.kind == JsonValue::Kind::String) return task_number_from_text(value.string);
    return std::nullopt;
}

// An answer that is not an object is itself read as the number. In an object, a key with an
// unusable value does not end the search: {"id":null,"taskId":"77"} gives 77.
std::optional<std::uint64_t> find_task_number(const JsonValue& answer) {
    if (answer.kind != JsonValue::Kind::Object) return task_number_of(answer);
    for (auto key : {"id", "taskId", "task_id"})
        if (const JsonValue* value = json_member(answer, key))
            if (auto number = task_number_of(*value)) return number;
    return std::nullopt;
}

// Recursive, and used for the error text that shows an order answer without a task number. Members
// are written in the order they are stored, which a default nlohmann::json object would replace
// with sorted keys.
std::string compact_json(const JsonValue& value) {
    auto quoted = [](const std::string& text) {
        // The indent of -1 keeps the text on one line, and false leaves Cyrillic letters readable
        // instead of escaping them. With the replace handler, invalid UTF-8 is substituted; the
        // default handler would throw.
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    switch (value.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return value.boolean ? "true" : "false";
    case JsonValue::Kind::Negative: return std::to_string(value.negative);
    case JsonValue::Kind::Unsigned: return std::to_string(value.unsigned_value);
    case JsonValue::Kind::Float: return nlohmann::json(value.floating).dump();
    case JsonValue::Kind::String: return quoted(value.string);
    case JsonValue::Kind::Array: {
        std::string out = "[";
        // The opening bracket is one character, so a size above 1 means an item is already there
        // and a comma is due.
        for (const auto& item : value.items) out += (out.size() > 1 ? "," : "") + compact_json(item);
        return out + "]";
    }
    case JsonValue::Kind::Object: {
        std::string out = "{";
        for (const auto& [key, member] : value.members)
            out += (out.size() > 1 ? "," : "") + quoted(key) + ":" + compact_json(member);
        return out + "}";
    }
    }
    // The switch covers the kinds by name; this return serves a value outside them.
    return {};
}

bool looks_like_link(std::string_view text) { return text.size() >= 4 && text.starts_with("http"); }

// Accepts three shapes of answer: a bare address, an address as a JSON string, or an object with
// one of the known keys. No result is not an error; download_statement takes it as "still working"
// and polls again.
std::optional<std::string> find_link(std::string_view body) {
    auto trimmed = trim_unicode(body);
    if (trimmed.empty()) return std::nullopt;
    auto json = parse_json_strict(trimmed);
    // Not JSON, so the body may be the address itself; other plain text gives no link.
    if (!json) return looks_like_link(trimmed) ? std::optional<std::string>(trimmed) : std::nullopt;
    if (json->kind == JsonValue::Kind::String) {
        auto text = trim_unicode(json->string);
        return looks_like_link(text) ? std::optional<std::string>(text) : std::nullopt;
    }
    // The keys are tried in this order, and one that is absent, empty or not a text passes the
    // search to the next.
    for (auto key : {"url", "link", "href", "downloadUrl"})
        if (auto text = json_text(*json, key); text && !text->empty()) return text;
    return std::nullopt;
}

// What the bank says it is doing: "state" when present (a text or nothing), else "status".
std::string task_state(std::string_view body) {
    auto json = parse_json_strict(body);
    // An empty state only changes the wording of the progress message; polling goes on as before.
    if (!json) return {};
    const JsonValue* state = json_member(*json, "state");
    if (!state) state = json_member(*json, "status");
    return state && state->kind == JsonValue::Kind::String ? state->string : std::string();
}

// Turns 2024-05-17 into 20240517, the form used in the name of a received file.
std::string without_dashes(std::string_view date) {
    std::string compact;
    for (char c : date)
        if (c != '-') compact += c;
    return compact;
}

// Account and date become path parts only through the statements module's cleaning, so a
// value from the bank or the command line cannot lead outside the output folder. Real account
// numbers and YYYY-MM-DD dates pass unchanged.
std::string account_part(std::string_view account) { return sanitize_file_part(account); }
std::string date_part(std::string_view date) { return sanitize_file_part(date); }

std::string file_name_text(const fs::path& path) { return path_to_utf8(path.filename()); }

} // namespace

// For 2024-05-17 and account 123 the order is 2024-05-17/Сбербанк_123 with .txt, .zip and .1c,
// then выписка_20240517_123 with .txt and .zip directly in the output folder. These names must
// stay in step with those download_statement builds, or an existing statement is not recognised.
std::optional<fs::path> find_existing_statement(const fs::path& out_dir, std::string_view date,
                                                std::string_view account) {
    const std::string bank_file = std::string(kBankName) + "_" + account_part(account);
    const std::string received = "выписка_" + date_part(without_dashes(date)) + "_" + account_part(account);
    const fs::path folder = out_dir / utf8_to_path(date_part(date));
    const fs::path candidates[] = {folder / utf8_to_path(bank_file + ".txt"), folder / utf8_to_path(bank_file + ".zip"),
                                   folder / utf8_to_path(bank_file + ".1c"), out_dir / utf8_to_path(received + ".txt"),
                                   out_dir / utf8_to_path(received + ".zip")};
    for (const auto& candidate : candidates) {
        std::error_code error;
        // The link itself is examined, not its target, so even a dangling symbolic link counts as
        // an existing statement. An entry that cannot be queried is passed over.
        if (fs::symlink_status(candidate, error).type() != fs::file_type::not_found && !error) return candidate;
    }
    return std::nullopt;
}

std::expected<std::vector<fs::path>, std::string>
SberClient::download_statement(const Sender<ApiEvent>& events, std::string_view account, std::string_view date,
                               const fs::path& out_dir) const {
    // The token is checked before any request or progress event, so a missing login fails at once.
    auto login = tokens();
    if (!login) return std::unexpected(login.error());
    auto headers = bearer_headers(login->access_token);
    if (!headers) return std::unexpected(headers.error());
    send_status(events, "запрос выписки в банке...");

    // Stays null until an order succeeds, which is how the code after the loop tells success from
    // failure. It points into the static table and so outlives the loop.
    const PathPair* pair = nullptr;
    std::string order_body;
    // Holds the latest failure only: if the first path answers 404 and the second cannot be
    // reached, the user sees the second error.
    std::string remembered;
    for (const auto& candidate : kPathPairs) {
        const std::string order_path(candidate.order);
        auto answer = http.send(http_get(api_base + order_path,
                                         {{"accountNumber", std::string(account)},
                                          {"statementDate", std::string(date)},
                                          {"format", "1C"},
                                          {"encoding", "WINDOWS"}},
                                         *headers));
        if (!answer) {
            remembered = "GET " + order_path + ": " + answer.error();
            continue;
        }
        if (!is_success(answer->status)) {
            remembered = http_error_text(order_path, answer->status, answer_text(*answer));
            // A 404 means this path is not served, so the next pair gets its turn. Another
            // refusal, such as 401 or 500, ends the download without ordering again.
            if (answer->status == 404) continue;
            return std::unexpected(remembered);
        }
        pair = &candidate;
        order_body = answer_text(*answer);
        break;
    }
    if (!pair) return std::unexpected(remembered);

    const std::string order_path(pair->order);
    auto order = parse_json_strict(order_body);
    if (!order) return std::unexpected(order_path + ": " + order.error());
    // The order answer carries no statement, only the number under which the bank prepares it.
    auto task = find_task_number(*order);
    if (!task)
        return std::unexpected(order_path + ": не удалось найти id задачи в ответе: " + compact_json(*order));
    (void)events.send({ApiEvent::BankTask{*task}});
    send_status(events, "банк формирует выписку...");

    const std::string task_url = api_base + std::string(pair->tasks) + "/" + std::to_string(*task);
    int polls_without_link = 0;
    std::string link;
    while (true) {
        auto answer = http.send(http_get(task_url, {}, *headers));
        // A transport failure ends the wait at once; only an answer that says "not ready" is worth
        // another poll.
        if (!answer) return std::unexpected("GET tasks-for-download: " + answer.error());
        const std::string body = answer_text(*answer);
        if (!is_success(answer->status)) {
            // The task may not be visible yet right after the order, so 404, 425 and a body saying
            // "не найдена" count as not ready, whatever the status of that last one.
            bool not_ready = answer->status == 404 || answer->status == 425 ||
                             body.find("не найдена") != std::string::npos;
            if (!not_ready)
                return std::unexpected(http_error_text("tasks-for-download", answer->status, body));
            // The count rises before the comparison, so 60 not-ready answers are tolerated, with a
            // pause after each, and the 61st gives up.
            if (++polls_without_link > kNotReadyLimit)
                return std::unexpected(std::string("выписка не сформирована за 2 минуты — попробуйте позже."));
            // The seconds are worked out from the count at two per poll, not measured: the third
            // poll shows 6.
            send_status(events, "выписка формируется... " + std::to_string(2 * polls_without_link) + " с");
            std::this_thread::sleep_for(poll_pause);
            continue;
        }
        // Looked for before the limit is checked, so a link that comes with the last allowed poll
        // is still used.
        if (auto found = find_link(body)) {
            link = std::move(*found);
            break;
        }
        std::string state = task_state(body);
        // Gives up at the 91st poll without a link, after 90 pauses of 2 s by default, and names
        // the last state the bank reported.
        if (++polls_without_link > kNoLinkLimit)
            return std::unexpected("файл не сформирован за 3 минуты (состояние " + state + ")");
        send_status(events, state.empty() ? "банк формирует выписку…" : "банк формирует выписку (" + state + ")…");
        std::this_thread::sleep_for(poll_pause);
    }

    send_status(events, "скачивание файла...");
    // Sent without the bearer header: the link may lead to another host, which must not receive
    // the token.
    auto file = http.send(http_get(link));
    if (!file) return std::unexpected("скачивание файла: " + file.error());
    if (!is_success(file->status)) return std::unexpected("скачивание: HTTP " + http_status_text(file->status));
    // The raw body, not answer_text: the file was ordered in a Windows encoding or may be an
    // archive, and decoding it would change its bytes. The reference is valid as long as file
    // lives.
    const std::string& bytes = file->body;
    // ZIP archives begin with the letters PK, so the content picks the extension, not the link or
    // the Content-Type.
    const std::string extension = bytes.size() >= 2 && bytes.starts_with("PK") ? "zip" : "txt";
    const std::string received = "выписка_" + without_dashes(date) + "_" + std::string(account) + "." + extension;

    // The notes of filing are shown nowhere on the bank side.
    auto filed = process_statement_file(bytes, received, out_dir, kBankName, [](std::string) {});
    if (!filed) return std::unexpected(filed.error());
    std::vector<fs::path> paths = std::move(*filed);
    // Filing returned no path, so the bytes are stored unchanged in the date's folder, under a
    // name find_existing_statement looks for on the next run.
    if (paths.empty()) {
        const fs::path folder = out_dir / utf8_to_path(date_part(date));
        std::error_code error;
        fs::create_directories(folder, error);
        // An already existing folder is no error for create_directories, so a second account of
        // the same date passes here.
        if (error) return std::unexpected("не удалось создать папку " + path_to_utf8(folder) + ": " + error.message());
        const fs::path path =
            folder / utf8_to_path(std::string(kBankName) + "_" + account_part(account) + "." + extension);
        if (auto written = replace_file_atomically(path, bytes); !written)
            return std::unexpected("не удалось сохранить файл: " + written.error());
        paths.push_back(path);
    }
    for (const auto& path : paths) send_status(events, "сохранено: " + file_name_text(path));
    return paths;
}
