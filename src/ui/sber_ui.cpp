// The bank-side controller: the window's client, the settings it stores, the login and download
// jobs it starts and the events it takes in. Runs on the window's thread; the account list, the
// user information and the broker's status are asked on it and make it wait.
#include "statements/statements.hpp"
#include "ui/sber_ui.hpp"

#include <algorithm>
#include <iostream>
#include <type_traits>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoClient = "клиент не создан";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool has_token(const Profile& login) { return !trim_unicode(login.access_token).empty(); }

bool contains(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A browser that does not start leaves the address on the error output, for copying by hand.
// A login page can be named by the broker server, so only what passes the web address check goes
// to the desktop's opener, in the form the check wrote out; that form is returned, or why the
// address was refused.
std::expected<std::string, std::string> open_in_browser(const SberUiEnvironment& environment,
                                                        const std::string& url) {
    auto address = web_address_for_browser(url);
    auto opened = address ? environment.open_url(*address) : std::unexpected(address.error());
    if (!opened) std::cerr << "не удалось открыть браузер: " << opened.error() << "; ссылка: " << url << "\n";
    return address;
}

// The broker's device login in a thread of its own, as the bank module starts its jobs.
Receiver<ApiEvent> spawn_broker_login(BrokerClient client, BrokerLoginPacing pacing) {
    auto [events, receiver] = make_channel<ApiEvent>();
    start_job_thread("вход через сервер", [client = std::move(client), events = std::move(events), pacing] {
        broker_login_job(client, events, pacing);
    });
    return std::move(receiver);
}

} // namespace

SberUi::SberUi(fs::path app_folder, SberUiEnvironment surroundings)
    : app(std::move(app_folder)), environment(std::move(surroundings)) {
    if (!environment.sber.app) environment.sber.app = app;
    // A client that cannot be built is not reported here: the actions that need it say so.
    if (auto built = SberClient::create(load_sber_settings(app), std::nullopt, environment.sber)) {
        cert_path = built->cert_path;
        cert_error = built->cert_error;
        cert_ok = built->cert_loaded();
        has_tokens = built->has_tokens();
        client = std::move(*built);
    }
    settings = load_sber_settings(app);
    // A file of the single-login form is rewritten at once in the current form; a failure
    // leaves it to the next save.
    if (config_lacks_profiles(app)) (void)save_sber_settings(settings, app);
    one_date = period_from = period_to = start_date = today_ymd();
}

const Profile& SberUi::active_profile() const {
    static const Profile fallback;
    return settings.active_profile < settings.profiles.size()
               ? settings.profiles[static_cast<std::size_t>(settings.active_profile)]
               : fallback;
}

fs::path SberUi::output_folder() const { return resolve_output_dir(settings, app); }

// ---------------------------------------------------------------- client and settings

void SberUi::rebuild_client() {
    auto built = SberClient::create(settings, cert_password, environment.sber);
    if (!built) {
        error = built.error();
        return;
    }
    cert_path = built->cert_path;
    cert_error = built->cert_error;
    cert_ok = built->cert_loaded();
    has_tokens = built->has_tokens();
    client = std::move(*built);
    if (cert_ok) {
        error.reset();
        status = "Сертификат загружен, можно авторизоваться.";
    }
}

bool SberUi::store_settings() {
    if (auto saved = save_sber_settings(settings, app); !saved) {
        error = saved.error();
        return false;
    }
    return true;
}

void SberUi::save_settings() {
    if (!store_settings()) return;
    rebuild_client();
    if (!error) status = "Настройки сохранены.";
}

// ---------------------------------------------------------------- logins

void SberUi::start_login() {
    error.reset();
    if (!client) {
        error = std::string(kNoClient) + " — проверьте настройки и сертификат";
        return;
    }
    status = "Ожидание авторизации в браузере…";
    login_rx = spawn_login_job(*client, environment.login);
    busy = true;
}

std::expected<BrokerClient, std::string> SberUi::broker_client() const {
    return BrokerClient::create(settings.broker_url, settings.broker_api_key, environment.broker);
}

void SberUi::start_broker_login() {
    auto broker = broker_client();
    if (!broker) {
        error = broker.error();
        return;
    }
    auto answer = broker->status();
    if (!answer) {
        error = "сервер недоступен: " + answer.error();
        return;
    }
    broker_status = *answer;
    if (!answer->cert_loaded) {
        error = "на сервере не загружен сертификат банка — откройте адрес сервиса в браузере и введите пароль от .p12";
        return;
    }
    error.reset();
    busy = true;
    status = "вход через сервер…";
    login_rx = spawn_broker_login(std::move(*broker), environment.broker_login);
}

void SberUi::complete_login(std::string done_status) {
    // A failed save does not hold the login open: the tokens work from memory until the window closes.
    (void)store_settings();
    rebuild_client();
    has_tokens = true;
    login_link.reset();
    login_rx.reset();
    busy = false;
    status = std::move(done_status);
    refresh_accounts();
}

void SberUi::fetch_user_info() {
    if (!client) {
        error = std::string(kNoClient);
        return;
    }
    auto info = client->user_info();
    if (!info) {
        status = "user-info недоступен: " + info.error();
        refresh_accounts();
        return;
    }
    Profile& login = settings.active_profile_mut();
    if (trim_unicode(login.title).empty()) login.title = info->title;
    if (login.accounts.empty())
        for (const auto& account : info->accounts) login.accounts.push_back(account.number);
    if (!info->accounts.empty()) bank_accounts = info->accounts;
    if (!store_settings()) return;
    status = "Аккаунт: " + info->title;
    refresh_accounts();
}

std::expected<std::vector<BankAccount>, std::string> SberUi::list_accounts() const {
    if (!settings.use_broker) return client->client_info();
    // The broker needs the login's token, which only the client holds trimmed.
    auto broker = broker_client();
    auto tokens = client->tokens();
    if (!broker) return std::unexpected(broker.error());
    if (!tokens) return std::unexpected(tokens.error());
    return broker->list_accounts(tokens->access_token);
}

void SberUi::refresh_accounts() {
    if (!client) {
        error = std::string(kNoClient);
        return;
    }
    auto listed = list_accounts();
    if (!listed) {
        error = "не удалось получить список счетов: " + listed.error() + "\nМожно добавить счёт вручную.";
        return;
    }
    if (listed->empty()) {
        status = "Счета не найдены — добавьте номер счёта вручную.";
        return;
    }
    Profile& login = settings.active_profile_mut();
    login.open_dates.clear();
    login.close_dates.clear();
    for (const auto& account : *listed) {
        if (account.open_date) login.open_dates[account.number] = *account.open_date;
        if (account.close_date) login.close_dates[account.number] = *account.close_date;
    }
    (void)store_settings();
    status = "Счета загружены: " + std::to_string(listed->size()) + ".";
    bank_accounts = std::move(*listed);
}

// ---------------------------------------------------------------- job events

void SberUi::raise_last_downloads() {
    for (const auto& task : job_tasks) {
        bool filed = std::any_of(files.begin(), files.end(), [&](const fs::path& path) { return file_belongs_to(path, task); });
        if (!filed || task.profile_index >= settings.profiles.size()) continue;
        auto& last = settings.profiles[task.profile_index].last_downloaded;
        auto found = last.find(task.account);
        // Texts of the full form compare as dates; a later date stored stays.
        if (found == last.end())
            last.emplace(task.account, task.date);
        else if (found->second < task.date)
            found->second = task.date;
    }
}

void SberUi::apply(ApiEvent& event) {
    std::visit(
        [this](auto& value) {
            using Event = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Event, ApiEvent::OpenUrl>) {
                auto address = open_in_browser(environment, value.url);
                if (!address) {
                    // Neither opened nor offered for copying.
                    status = "не удалось открыть страницу входа: " + address.error();
                    return;
                }
                login_link = std::move(*address);
                status = "Открыл страницу входа в браузере. Подтвердите доступ…";
            } else if constexpr (std::is_same_v<Event, ApiEvent::LoginDone>) {
                error.reset();
                Profile& login = settings.active_profile_mut();
                login.access_token = value.access_token;
                login.refresh_token = value.refresh_token.value_or("");
                complete_login("Авторизация успешна.");
            } else if constexpr (std::is_same_v<Event, ApiEvent::BankTask>) {
                status = "Банк формирует выписку (задача №" + std::to_string(value.task_id) + ")…";
            } else if constexpr (std::is_same_v<Event, ApiEvent::Saved>) {
                ++saved_count;
                last_saved = std::move(value.path);
            } else if constexpr (std::is_same_v<Event, ApiEvent::Failed>) {
                status = "ошибка по счёту " + value.label + ": " + value.error;
                task_errors.push_back({std::move(value.label), std::move(value.error)});
            } else if constexpr (std::is_same_v<Event, ApiEvent::Skipped>) {
                skipped.push_back(std::move(value.text));
            } else if constexpr (std::is_same_v<Event, ApiEvent::BrokerLoginDone>) {
                const BrokerLogin& done = value.login;
                Profile& login = settings.active_profile_mut();
                login.access_token = done.access_token;
                login.refresh_token = done.refresh_token.value_or("");
                if (trim_unicode(login.title).empty()) login.title = done.title;
                if (login.accounts.empty()) login.accounts = done.accounts;
                complete_login("Вход выполнен: " + done.title);
            } else if constexpr (std::is_same_v<Event, ApiEvent::Done>) {
                download_rx.reset();
                busy = false;
                files = std::move(value.files);
                if (!files.empty()) last_saved = files.back();
                status = "Готово: скачано " + std::to_string(value.downloaded) + ", пропущено " +
                         std::to_string(value.skipped) + ", ошибок " + std::to_string(value.errors) + ".";
                raise_last_downloads();
                (void)store_settings();
            } else if constexpr (std::is_same_v<Event, ApiEvent::Status>) {
                status = std::move(value.text);
            } else {
                static_assert(std::is_same_v<Event, ApiEvent::Error>);
                error = std::move(value.text);
                login_rx.reset();
                download_rx.reset();
                busy = false;
                status.clear();
            }
        },
        event.value);
}

void SberUi::poll_jobs() {
    // Taken first, the login's before the download's: a handler that drops a receiver must not
    // lose what was already taken from it.
    std::vector<ApiEvent> events;
    if (login_rx)
        while (auto event = login_rx->try_recv()) events.push_back(std::move(*event));
    if (download_rx)
        while (auto event = download_rx->try_recv()) events.push_back(std::move(*event));
    for (auto& event : events) apply(event);
}

// ---------------------------------------------------------------- accounts tab

void SberUi::add_profile() {
    Profile fresh;
    fresh.title = "аккаунт " + std::to_string(settings.profiles.size() + 1);
    settings.profiles.push_back(std::move(fresh));
    settings.active_profile = settings.profiles.size() - 1;
    save_settings();
}

void SberUi::add_profile_and_login() {
    add_profile();
    if (settings.use_broker)
        start_broker_login();
    else
        start_login();
}

void SberUi::select_profile(std::size_t index) {
    settings.active_profile = index;
    save_settings();
    if (has_token(active_profile()))
        refresh_accounts();
    else
        bank_accounts.clear();
}

void SberUi::remove_profile(std::size_t index) {
    if (index >= settings.profiles.size()) return;
    settings.profiles.erase(settings.profiles.begin() + static_cast<std::ptrdiff_t>(index));
    // The index stays a number: removing an earlier login makes the next one active.
    if (settings.active_profile >= settings.profiles.size()) settings.active_profile = 0;
    save_settings();
}

void SberUi::check_broker_server() {
    save_settings();
    auto broker = broker_client();
    auto answer = broker ? broker->status() : std::unexpected(broker.error());
    if (!answer) {
        broker_status.reset();
        error = "сервер недоступен: " + answer.error();
        return;
    }
    error.reset();
    status = "сервер " + answer->service + " v" + answer->version + ": сертификат " +
             (answer->cert_loaded ? "загружен" : "НЕ загружен");
    if (answer->cert_error) error = "сертификат на сервере: " + *answer->cert_error;
    broker_status = std::move(*answer);
}

void SberUi::open_broker_page() const {
    std::string url(trim_unicode(settings.broker_url));
    if (!url.empty()) (void)open_in_browser(environment, url);
}

void SberUi::redeem_pasted_redirect() {
    error.reset();
    std::optional<std::string> expected_state;
    if (login_link) expected_state = url_query_param(*login_link, "state");
    auto code = parse_pasted_redirect(pasted_redirect, expected_state);
    if (!code) {
        error = code.error();
        return;
    }
    if (!client) {
        error = std::string(kNoClient);
        return;
    }
    auto answer = client->exchange_code(*code);
    if (!answer) {
        error = "обмен кода не удался: " + answer.error();
        return;
    }
    Profile& login = settings.active_profile_mut();
    login.access_token = answer->access_token;
    login.refresh_token = answer->refresh_token.value_or("");
    if (!store_settings()) return;
    rebuild_client();
    has_tokens = true;
    login_link.reset();
    login_rx.reset();
    busy = false;
    pasted_redirect.clear();
    status = "Авторизация успешна, токен сохранён в sber_config.json.";
    fetch_user_info();
}

void SberUi::sign_out() {
    Profile& login = settings.active_profile_mut();
    login.access_token.clear();
    login.refresh_token.clear();
    if (!store_settings()) return;
    rebuild_client();
    has_tokens = false;
    login_link.reset();
    bank_accounts.clear();
    status = "Токены аккаунта удалены.";
}

void SberUi::save_manual_tokens() {
    // An error left from before (say, an empty field) would otherwise hold back a save that worked.
    error.reset();
    std::string access(trim_unicode(access_token_input));
    if (access.empty()) {
        error = "введите access_token";
        return;
    }
    Profile& login = settings.active_profile_mut();
    login.access_token = std::move(access);
    login.refresh_token = std::string(trim_unicode(refresh_token_input));
    if (!store_settings()) return;
    rebuild_client();
    if (error) return;
    access_token_input.clear();
    refresh_token_input.clear();
    has_tokens = true;
    status = "Токены сохранены в sber_config.json.";
    fetch_user_info();
}

// ---------------------------------------------------------------- bank statements tab

void SberUi::choose_profile(std::size_t index) {
    if (index != settings.active_profile) select_profile(index);
}

void SberUi::set_account_ticked(const std::string& number, bool ticked) {
    auto& accounts = settings.active_profile_mut().accounts;
    if (ticked)
        accounts.push_back(number);
    else
        std::erase(accounts, number);
}

void SberUi::add_typed_account() {
    if (!is_typed_account_number(new_account_input)) return;
    std::string number(trim_unicode(new_account_input));
    auto& accounts = settings.active_profile_mut().accounts;
    if (!contains(accounts, number)) accounts.push_back(std::move(number));
    new_account_input.clear();
    (void)store_settings();
}

void SberUi::clear_accounts() {
    settings.active_profile_mut().accounts.clear();
    (void)store_settings();
}

DownloadPlan SberUi::plan(std::string_view today) const {
    DownloadChoices choices{
        .all_profiles = all_profiles,
        .mode = mode,
        .one_date = one_date,
        .period_from = period_from,
        .period_to = period_to,
        .start_date = start_date,
    };
    return build_download_plan(settings, choices, today);
}

void SberUi::start_download(const DownloadPlan& plan) {
    error.reset();
    last_saved.reset();
    files.clear();
    task_errors.clear();
    skipped.clear();
    busy = true;
    status = "Запрос выписок: " + std::to_string(plan.tasks.size()) + " шт…";
    job_tasks = plan.tasks;
    auto folder = output_folder();
    if (settings.use_broker) {
        auto broker = broker_client();
        if (!broker) {
            error = broker.error();
            busy = false;
            return;
        }
        download_rx = spawn_broker_statement_job(std::move(*broker), settings, plan.tasks, settings.skip_existing, folder);
    } else {
        download_rx =
            spawn_statement_job(settings, cert_password, plan.tasks, settings.skip_existing, folder, environment.sber);
    }
}

fs::path SberUi::make_output_folder() const {
    auto folder = output_folder();
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
}

// ---------------------------------------------------------------- what the tabs show

std::vector<std::string> profile_choice_labels(const Settings& settings) {
    std::vector<std::string> labels;
    for (const auto& login : settings.profiles)
        labels.push_back(login.display_title() + (has_token(login) ? "" : " (нет входа)"));
    return labels;
}

std::vector<std::string> strings_missing_from(const std::vector<std::string>& texts,
                                              const std::vector<BankAccount>& known) {
    std::vector<std::string> missing;
    for (const auto& text : texts) {
        bool listed = std::any_of(known.begin(), known.end(), [&](const BankAccount& account) { return account.number == text; });
        if (!listed && !contains(missing, text)) missing.push_back(text);
    }
    return missing;
}

std::vector<AccountChoice> account_checklist(const std::vector<BankAccount>& bank_accounts, const Profile& login) {
    std::vector<AccountChoice> choices;
    for (const auto& account : bank_accounts) {
        std::string caption = account.name != account.number ? account.number + " — " + account.name : account.number;
        choices.push_back({account.number, std::move(caption), contains(login.accounts, account.number)});
    }
    for (auto& number : strings_missing_from(login.accounts, bank_accounts)) {
        std::string caption = number + "  (добавлен вручную)";
        choices.push_back({std::move(number), std::move(caption), true});
    }
    return choices;
}

bool is_typed_account_number(std::string_view text) {
    auto number = trim_unicode(text);
    return number.size() == 20 && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string download_plan_line(const DownloadPlan& plan) {
    if (plan.account_count == 0) return "Отметьте хотя бы один счёт галочкой.";
    if (plan.tasks.empty()) return "Список дат пуст — проверьте формат дат (ГГГГ-ММ-ДД) и порядок «с … по …».";
    return "к скачиванию: " + std::to_string(plan.account_count) + " счёт(ов) в " + std::to_string(plan.profile_count) +
           " аккаунт(ах) → " + std::to_string(plan.tasks.size()) + " запрос(ов)";
}

TaskErrorLines task_error_lines(const std::vector<TaskError>& errors) {
    TaskErrorLines lines;
    for (std::size_t index = 0; index < std::min(errors.size(), kShownTaskErrors); ++index)
        lines.shown.push_back(errors[index].label + ": " + errors[index].error);
    if (errors.size() > kShownTaskErrors)
        lines.more = "…и ещё " + std::to_string(errors.size() - kShownTaskErrors) + " ошибок";
    return lines;
}

std::string file_name_line(const fs::path& path) {
    if (!path.has_filename()) return {};
    std::string bytes = path_to_utf8(path.filename());
    if (is_valid_utf8(bytes)) return bytes;
    // Each byte that starts no valid character becomes one replacement character.
    std::string line;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = 1;
        while (length <= 4 && at + length <= bytes.size() && !is_valid_utf8(std::string_view(bytes).substr(at, length)))
            ++length;
        if (length <= 4 && at + length <= bytes.size()) {
            line.append(bytes, at, length);
            at += length;
        } else {
            line += kReplacementCharacter;
            ++at;
        }
    }
    return line;
}

bool file_belongs_to(const fs::path& path, const DownloadTask& task) {
    // Filed as <date>/<bank>_<account>.<ext>, the account made a safe file-name part.
    if (path_to_utf8(path.parent_path().filename()) != task.date) return false;
    return path_to_utf8(path.stem()).ends_with("_" + sanitize_file_part(task.account));
}
