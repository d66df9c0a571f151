// One statement through the broker: order, poll, download, filing or the fallback store.
#include "broker/broker_internal.hpp"
#include "statements/statements.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using namespace broker_detail;

namespace {

constexpr int kMaxPolls = 90;
constexpr std::string_view kDefaultTasksPath = "/fintech/api/v1/statement/tasks-for-download";
constexpr std::string_view kBankName = "Сбербанк";

// Filing's notes are of no use to a download run.
void discard_log_line(std::string) {}

std::string order_body(std::string_view account, std::string_view date) {
    // Written by hand to keep the keys in the order the broker documents.
    auto text = [](std::string_view value) {
        return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return R"({"accountNumber":)" + text(account) + R"(,"encoding":"WINDOWS","format":"1C","statementDate":)" +
           text(date) + "}";
}

std::string without_dashes(std::string_view date) {
    std::string compact;
    for (char c : date)
        if (c != '-') compact += c;
    return compact;
}

} // namespace

std::expected<std::vector<fs::path>, std::string>
BrokerClient::order_statement(const Sender<ApiEvent>& events, std::string_view access_token, std::string_view account,
                              std::string_view date, const fs::path& out_dir) const {
    const HttpHeaders headers = broker_auth_headers(api_key, access_token);

    auto ordered = send_checked(*this, http_post_json(base_url + "/api/v1/statement", order_body(account, date), headers),
                                "заказ выписки");
    if (!ordered) return std::unexpected(ordered.error());
    const std::string order_text = answer_text(*ordered);
    auto order = parse_json_strict(order_text);
    if (!order) return std::unexpected("заказ: " + order.error());
    auto task_id = number_field(*order, "taskId");
    if (!task_id) return std::unexpected("заказ выписки: нет taskId в ответе: " + order_text);
    const std::string tasks_path = text_field(*order, "tasksPath").value_or(std::string(kDefaultTasksPath));
    (void)events.send({ApiEvent::BankTask{*task_id}});

    const std::string task_url = base_url + "/api/v1/statement/" + std::to_string(*task_id);
    std::string last_state = "нет ответа";
    std::optional<std::string> link;
    for (int poll = 1; poll <= kMaxPolls && !link; ++poll) {
        auto response = http.send(http_get(task_url, {{"tasksPath", tasks_path}}, headers));
        if (!response) return std::unexpected("ссылка на файл: " + response.error());
        const std::string text = answer_text(*response);
        if (response->status >= 200 && response->status <= 299) {
            auto answer = parse_json_strict(text);
            if (!answer) return std::unexpected("ссылка: " + answer.error());
            if (auto url = text_field(*answer, "url"); url && !trim_unicode(*url).empty()) {
                link = std::move(*url);
                break;
            }
            std::string suffix;
            if (auto state = text_field(*answer, "state"); state && !state->empty()) {
                last_state = *state;
                suffix = " (" + *state + ")";
            }
            (void)events.send({ApiEvent::Status{"банк формирует выписку" + suffix + "…"}});
        } else if (response->status != 404 && response->status != 425) {
            return std::unexpected(broker_http_error_text("ссылка на файл", response->status, text));
        }
        if (poll < kMaxPolls) std::this_thread::sleep_for(poll_pause);
    }
    if (!link)
        return std::unexpected("банк не отдал файл за 3 минуты (последнее состояние: " + last_state +
                               "). На тестовой песочнице экспорт файлов часто не формируется — проверьте на "
                               "промышленном контуре");

    auto file = send_checked(*this, http_get(base_url + "/api/v1/statement/file", {{"url", *link}}, headers), "скачивание");
    if (!file) return std::unexpected(file.error());
    const std::string& bytes = file->body;
    const std::string extension = bytes.starts_with("PK") ? "zip" : "txt";
    const std::string received_name =
        "выписка_" + without_dashes(date) + "_" + std::string(account) + "." + extension;

    auto filed = process_statement_file(bytes, received_name, out_dir, kBankName, discard_log_line);
    if (!filed) return std::unexpected(filed.error());
    if (filed->empty()) {
        // The account may come from the broker's own account list: as a file name part it stays
        // one plain name, so no answer can place the file outside the output folder.
        const fs::path folder = out_dir / utf8_to_path(sanitize_file_part(date));
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return std::unexpected("не удалось создать папку " + path_to_utf8(folder) + ": " + error.message());
        const fs::path target = folder / utf8_to_path(std::string(kBankName) + "_" + sanitize_file_part(account) + "." + extension);
        // Through a file beside it, so a write that fails midway leaves the older file whole.
        if (auto written = replace_file_atomically(target, bytes); !written)
            return std::unexpected("не удалось сохранить: " + written.error());
        filed->push_back(target);
    }
    for (const auto& path : *filed)
        (void)events.send({ApiEvent::Status{"сохранено: " + path_to_utf8(path.filename())}});
    return std::move(*filed);
}
