// The "--cli" run: settings, task list, one download run, one printed and logged line per event.
#include "cli/cli.hpp"

#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

class CliLog {
public:
    explicit CliLog(const CliEnvironment& environment)
        : m_out(environment.out ? *environment.out : std::cout), m_logs(environment.app / "logs"),
          m_today(environment.today) {}

    void operator()(std::string_view text) const {
        m_out << text << '\n' << std::flush;
        append_log_entry(m_logs, "cli.log", m_today(), text);
    }

private:
    std::ostream& m_out;
    fs::path m_logs;
    std::function<std::string()> m_today;
};

// The broker run of the command line: the window's run with the command line's wording.
void cli_broker_statement_job(const BrokerClient& client, const std::vector<Profile>& profiles,
                              const std::vector<DownloadTask>& tasks, bool skip_existing, const fs::path& out_dir,
                              const Sender<ApiEvent>& events) {
    run_broker_statements(client, profiles, tasks, skip_existing, out_dir, events,
                          {.label_separator = "", .no_token = "нет токена", .skipped_by_name = false});
}

// Starts the broker run in a thread of its own; nullopt (after a logged line) when no broker
// client can be built.
std::optional<Receiver<ApiEvent>> start_broker_run(const Settings& settings, std::vector<DownloadTask> tasks,
                                                   bool skip_existing, fs::path out_dir,
                                                   const CliEnvironment& environment, const CliLog& log) {
    auto client = BrokerClient::create(settings.broker_url, settings.broker_api_key, environment.broker);
    if (!client) {
        log("ОШИБКА брокера: " + client.error());
        return std::nullopt;
    }
    if (auto status = client->status(); !status) {
        log("статус сервера: " + status.error());
    } else {
        log("сервер " + status->service + " v" + status->version + ": сертификат " +
            (status->cert_loaded ? "загружен" : "НЕ загружен"));
    }
    auto [events, receiver] = make_channel<ApiEvent>();
    try {
        start_job_thread("загрузка выписок через сервер",
                         [client = std::move(*client), profiles = settings.profiles, tasks = std::move(tasks),
                          skip_existing, out_dir = std::move(out_dir), events = std::move(events)] {
                             cli_broker_statement_job(client, profiles, tasks, skip_existing, out_dir, events);
                         });
    } catch (const std::system_error& error) {
        // The sender went down with the lambda: the loop sees a closed channel and exits with 1.
        log("ОШИБКА: не удалось запустить загрузку: " + std::string(error.what()));
    }
    return std::move(receiver);
}

} // namespace

CliEventLine cli_event_line(const ApiEvent& event) {
    struct Visitor {
        CliEventLine operator()(const ApiEvent::OpenUrl& e) const { return {"нужен вход: " + e.url}; }
        // The tokens a login brings are neither shown nor stored here.
        CliEventLine operator()(const ApiEvent::LoginDone&) const { return {"токен получен"}; }
        CliEventLine operator()(const ApiEvent::BankTask& e) const {
            return {"  задача банка №" + std::to_string(e.task_id)};
        }
        CliEventLine operator()(const ApiEvent::Saved& e) const { return {"  ✔ сохранено: " + path_to_utf8(e.path)}; }
        CliEventLine operator()(const ApiEvent::Failed& e) const { return {"  ✖ " + e.label + ": " + e.error}; }
        CliEventLine operator()(const ApiEvent::Skipped& e) const { return {"  = " + e.text}; }
        CliEventLine operator()(const ApiEvent::BrokerLoginDone&) const { return {"получены токены"}; }
        CliEventLine operator()(const ApiEvent::Done& e) const {
            return {"ИТОГО: скачано " + std::to_string(e.downloaded) + ", пропущено " + std::to_string(e.skipped) +
                        ", ошибок " + std::to_string(e.errors) + ", файлов " + std::to_string(e.files.size()),
                    e.errors == 0 && e.downloaded + e.skipped > 0 ? 0 : 1};
        }
        CliEventLine operator()(const ApiEvent::Status& e) const { return {"… " + e.text}; }
        CliEventLine operator()(const ApiEvent::Error& e) const { return {"ОШИБКА: " + e.text, 1}; }
    };
    return std::visit(Visitor{}, event.value);
}

void cli_log(std::string_view text) { CliLog(CliEnvironment{})(text); }

int cli_main(const std::vector<std::string>& args) { return run_cli(args, CliEnvironment{}); }

int run_cli(const std::vector<std::string>& args, const CliEnvironment& environment) {
    const CliOptions options = parse_cli_options(args);
    std::ostream& out = environment.out ? *environment.out : std::cout;
    if (options.help) {
        out << cli_usage_text() << std::flush;
        return 0;
    }
    const CliLog log(environment);
    const Settings settings = load_sber_settings(environment.app);
    const fs::path configured_dir = resolve_output_dir(settings, environment.app);
    log("конфиг: sber_config.json | аккаунтов: " + std::to_string(settings.profiles.size()) +
        " | режим: " + (settings.use_broker ? "через сервер" : "локально") + " | папка: " + path_to_utf8(configured_dir));

    std::vector<DownloadTask> tasks = build_cli_tasks(options, settings, environment.today());
    if (tasks.empty()) {
        log("нечего качать: нет счетов с входом или пустой период");
        return 2;
    }
    log("заданий: " + std::to_string(tasks.size()));
    fs::path out_dir = options.out.value_or(configured_dir);
    const bool skip_existing = settings.skip_existing && !options.redownload;

    std::optional<Receiver<ApiEvent>> receiver;
    if (settings.use_broker) {
        receiver = start_broker_run(settings, std::move(tasks), skip_existing, std::move(out_dir), environment, log);
        if (!receiver) return 2;
    } else {
        // Said once here: the tasks themselves would only show the bank's TLS refusal. The
        // text names the file and the cause, never the password.
        if (auto probe = SberClient::create(settings, "", environment.sber); probe && probe->cert_error)
            log("сертификат НЕ загружен: " + *probe->cert_error);
        try {
            // An empty password: the client falls back to SBER_CERT_PASSWORD.
            receiver = spawn_statement_job(settings, "", std::move(tasks), skip_existing, std::move(out_dir),
                                           environment.sber);
        } catch (const std::system_error& error) {
            log("ОШИБКА: не удалось запустить загрузку: " + std::string(error.what()));
            return 1;
        }
    }

    int code = 1;
    while (auto event = receiver->recv()) {
        auto line = cli_event_line(*event);
        log(line.text);
        if (line.exit_code) code = *line.exit_code;
    }
    return code;
}
