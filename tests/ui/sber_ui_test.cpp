#include "bank_test_env.hpp"
#include "platform/platform.hpp"
#include "support/fake_sber_bank.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

const std::string kAccount1 = "40702810000000000001";
const std::string kAccount2 = "40702810000000000002";
constexpr const char* kTokenMissing =
    "токены не заданы — вставьте access_token из ЛК Sber API или пройдите авторизацию.";

struct SberUiTest : ::testing::Test {
    TempDir dir;
    BankTestEnv env;

    // Settings that reach nothing real: the login service is the unreachable address too.
    Settings local_settings() const {
        Settings settings;
        settings.auth_url = env.api_base;
        settings.broker_url = "";
        return settings;
    }
    std::unique_ptr<SberUi> make(const Settings& stored) {
        EXPECT_TRUE(save_sber_settings(stored, dir.path()));
        return std::make_unique<SberUi>(dir.path(), env.seam(dir.path()));
    }
    std::unique_ptr<SberUi> make() { return make(local_settings()); }

    static Sender<ApiEvent> attach_login(SberUi& ui) {
        auto [events, receiver] = make_channel<ApiEvent>();
        ui.login_rx = std::move(receiver);
        ui.busy = true;
        return std::move(events);
    }
    static Sender<ApiEvent> attach_download(SberUi& ui) {
        auto [events, receiver] = make_channel<ApiEvent>();
        ui.download_rx = std::move(receiver);
        ui.busy = true;
        return std::move(events);
    }
    // sber_config.json that cannot be written: a folder stands in its place.
    void block_settings_file() {
        std::filesystem::remove(dir.path() / "sber_config.json");
        std::filesystem::create_directories(dir.path() / "sber_config.json");
    }
};

TEST_F(SberUiTest, StartsFromTheSettingsFile) {
    struct Case {
        const char* name;
        std::string file;
        bool rewritten; // the file holds the current form afterwards
        std::string token;
        std::vector<std::string> accounts;
    };
    const Case cases[] = {
        {"older single-login form, rewritten at once",
         R"({"redirect_uri":"https://localhost:28016","scope":"openid","sandbox":true,"access_token":" old-token ",)"
         R"("selected_accounts":["40702810000000000001"]})",
         true, "old-token", {kAccount1}},
        {"unreadable and without profiles: replaced by the defaults", "{не json", true, "", {}},
        {"current form stays as written",
         R"({"redirect_uri":"https://localhost:28016","scope":"openid","sandbox":true,)"
         R"("profiles":[{"access_token":"t","accounts":["40702810000000000002"]}]})",
         false, "t", {kAccount2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file_whole(dir.path() / "sber_config.json", c.file));
        SberUi ui(dir.path(), env.seam(dir.path()));
        EXPECT_EQ(ui.settings.profiles.at(0).access_token, c.token);
        EXPECT_EQ(ui.settings.profiles.at(0).accounts, c.accounts);
        EXPECT_EQ(ui.has_tokens, !c.token.empty()) << "taken from the start client";
        auto text = read_file_whole(dir.path() / "sber_config.json").value_or("");
        EXPECT_EQ(text == c.file, !c.rewritten) << text;
        if (c.rewritten) {
            EXPECT_EQ(text, serialize_sber_settings(ui.settings));
        }
        EXPECT_TRUE(ui.client.has_value());
        EXPECT_EQ(ui.one_date, today_ymd());
        EXPECT_EQ(ui.start_date, today_ymd());
        EXPECT_FALSE(ui.busy);
        EXPECT_TRUE(ui.all_profiles);
    }
}

TEST_F(SberUiTest, ClientThatCannotBeBuiltAtStartIsReportedOnlyByTheActionsNeedingIt) {
    env.variables->emplace("SBER_CA_CERT", path_to_utf8(dir.path() / "нет.pem"));
    auto ui = make();
    EXPECT_FALSE(ui->client.has_value());
    EXPECT_EQ(ui->error, std::nullopt);
    EXPECT_EQ(ui->status, "");
    EXPECT_FALSE(ui->cert_ok);

    ui->start_login();
    EXPECT_EQ(ui->error, "клиент не создан — проверьте настройки и сертификат");
    EXPECT_FALSE(ui->busy);
    EXPECT_FALSE(ui->login_rx.has_value());
    ui->refresh_accounts();
    EXPECT_EQ(ui->error, "клиент не создан");
    ui->pasted_redirect = "https://localhost:28016/?code=abc";
    ui->redeem_pasted_redirect();
    EXPECT_EQ(ui->error, "клиент не создан");
}

TEST_F(SberUiTest, EachEventOfARunAsItArrives) {
    struct Case {
        const char* name;
        ApiEvent event;
        std::function<void(const SberUi&)> check;
    };
    const Case cases[] = {
        {"bank task", {ApiEvent::BankTask{4711}},
         [](const SberUi& ui) { EXPECT_EQ(ui.status, "Банк формирует выписку (задача №4711)…"); }},
        {"saved", {ApiEvent::Saved{"/out/2024-03-12/Сбербанк_1.txt"}},
         [](const SberUi& ui) {
             EXPECT_EQ(ui.saved_count, 1u);
             EXPECT_EQ(ui.last_saved, std::filesystem::path("/out/2024-03-12/Сбербанк_1.txt"));
             EXPECT_TRUE(ui.busy) << "a saved file does not end the run";
         }},
        {"failed", {ApiEvent::Failed{"1/2: [Ромашка] 1 за 2024-03-12", "HTTP 500"}},
         [](const SberUi& ui) {
             EXPECT_EQ(ui.status, "ошибка по счёту 1/2: [Ромашка] 1 за 2024-03-12: HTTP 500");
             EXPECT_EQ(ui.task_errors, (std::vector<TaskError>{{"1/2: [Ромашка] 1 за 2024-03-12", "HTTP 500"}}));
         }},
        {"skipped", {ApiEvent::Skipped{"уже есть"}},
         [](const SberUi& ui) { EXPECT_EQ(ui.skipped, std::vector<std::string>{"уже есть"}); }},
        {"status", {ApiEvent::Status{"банк формирует выписку…"}},
         [](const SberUi& ui) { EXPECT_EQ(ui.status, "банк формирует выписку…"); }},
        {"summary",
         {ApiEvent::Done{{"/out/2024-03-11/Сбербанк_1.txt", "/out/2024-03-12/Сбербанк_1.txt"}, 2, 3, 4}},
         [](const SberUi& ui) {
             EXPECT_FALSE(ui.busy);
             EXPECT_FALSE(ui.download_rx.has_value());
             EXPECT_EQ(ui.files.size(), 2u);
             EXPECT_EQ(ui.last_saved, std::filesystem::path("/out/2024-03-12/Сбербанк_1.txt"));
             EXPECT_EQ(ui.status, "Готово: скачано 2, пропущено 3, ошибок 4.");
         }},
        {"error", {ApiEvent::Error{"сервер недоступен"}},
         [](const SberUi& ui) {
             EXPECT_EQ(ui.error, "сервер недоступен");
             EXPECT_FALSE(ui.busy);
             EXPECT_FALSE(ui.download_rx.has_value());
             EXPECT_EQ(ui.status, "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ui = make();
        ui->status = "до";
        auto events = attach_download(*ui);
        ASSERT_TRUE(events.send(c.event));
        ui->poll_jobs();
        c.check(*ui);
    }
}

TEST_F(SberUiTest, RunGoesOnAfterItsFirstSavedFileUntilTheSummary) {
    auto ui = make();
    auto events = attach_download(*ui);
    ASSERT_TRUE(events.send({ApiEvent::Saved{"/out/a.txt"}}));
    ui->poll_jobs();
    for (ApiEvent event : {ApiEvent{ApiEvent::Skipped{"уже есть"}}, ApiEvent{ApiEvent::Failed{"2/3", "нет связи"}},
                           ApiEvent{ApiEvent::Saved{"/out/b.txt"}}, ApiEvent{ApiEvent::Done{{"/out/a.txt", "/out/b.txt"}, 2, 1, 1}}})
        ASSERT_TRUE(events.send(std::move(event)));
    ui->poll_jobs();
    EXPECT_EQ(ui->saved_count, 2u);
    EXPECT_EQ(ui->skipped.size(), 1u);
    EXPECT_EQ(ui->task_errors.size(), 1u);
    EXPECT_EQ(ui->files.size(), 2u);
    EXPECT_EQ(ui->status, "Готово: скачано 2, пропущено 1, ошибок 1.");
    EXPECT_FALSE(ui->busy);

    // Without receivers nothing is read and nothing changes.
    ui->poll_jobs();
    EXPECT_EQ(ui->saved_count, 2u);
}

TEST_F(SberUiTest, LoginErrorDuringADownloadStopsHearingBothJobs) {
    auto ui = make();
    auto download = attach_download(*ui);
    auto login = attach_login(*ui);
    ASSERT_TRUE(download.send({ApiEvent::Saved{"/out/a.txt"}}));
    ASSERT_TRUE(login.send({ApiEvent::Error{"тайм-аут ожидания авторизации (5 мин). Повторите попытку."}}));
    ui->status = "Запрос выписок: 3 шт…";
    ui->poll_jobs();
    EXPECT_EQ(ui->error, "тайм-аут ожидания авторизации (5 мин). Повторите попытку.");
    EXPECT_FALSE(ui->login_rx.has_value());
    EXPECT_FALSE(ui->download_rx.has_value());
    EXPECT_FALSE(ui->busy);
    EXPECT_EQ(ui->status, "");
    EXPECT_EQ(ui->saved_count, 1u) << "taken before the error dropped its receiver";
    EXPECT_FALSE(download.send({ApiEvent::Saved{"/out/b.txt"}})) << "the run is no longer heard";
}

TEST_F(SberUiTest, OpenUrlShowsTheLinkAndOpensTheBrowser) {
    struct Case {
        std::string url;
        std::optional<std::string> opened; // the address as the browser gets it; none when refused
        std::string status;
    };
    const std::string shown = "Открыл страницу входа в браузере. Подтвердите доступ…";
    // The address may come from the broker server: only web addresses reach the desktop's opener,
    // in the form the parser wrote out, and a refused one is neither opened nor shown for copying.
    const Case cases[] = {
        {"https://bank.example/authorize?state=s1", "https://bank.example/authorize?state=s1", shown},
        {"HTTP://localhost:8080/login", "http://localhost:8080/login", shown},
        {"file:///home/buh/.local/share/applications/x.desktop", std::nullopt,
         "не удалось открыть страницу входа: открываются только адреса http:// и https://"},
        {"/usr/bin/xterm", std::nullopt,
         "не удалось открыть страницу входа: открываются только адреса http:// и https://"},
        {"smb://host/share", std::nullopt,
         "не удалось открыть страницу входа: открываются только адреса http:// и https://"},
        {"https:evil", std::nullopt,
         "не удалось открыть страницу входа: открываются только адреса http:// и https://"},
        {"https://bank.example/login\" --new-window file:///etc", std::nullopt,
         "не удалось открыть страницу входа: в адресе кавычка"},
        {"https://bank.example/login --new-window", std::nullopt,
         "не удалось открыть страницу входа: в адресе пробел"},
        {"https://bank.example/login\r\nx", std::nullopt,
         "не удалось открыть страницу входа: в адресе управляющий символ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        env.opened->clear();
        auto ui = make();
        auto login = attach_login(*ui);
        ASSERT_TRUE(login.send({ApiEvent::OpenUrl{c.url}}));
        ui->poll_jobs();
        EXPECT_EQ(*env.opened, c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{});
        EXPECT_EQ(ui->login_link, c.opened);
        EXPECT_EQ(ui->status, c.status);
        EXPECT_TRUE(ui->busy);
    }
}

TEST_F(SberUiTest, LoginDoneStoresTheTokensAndFetchesTheAccounts) {
    FakeBroker broker;
    broker.fixed["GET /api/v1/accounts"] = TestResponse::json(
        200, R"({"accounts":[{"account_number":"40702810000000000001","name":"Расчётный","open_date":"2020-01-15"},)"
             R"({"account_number":"40702810000000000002","close_date":"2023-12-31"}]})");
    auto ui = make(broker_settings(broker));
    ui->login_link = "https://bank.example/authorize";
    auto login = attach_login(*ui);
    ASSERT_TRUE(login.send({ApiEvent::LoginDone{std::string(FakeBroker::kToken), std::nullopt}}));
    ui->poll_jobs();

    EXPECT_FALSE(ui->busy);
    EXPECT_FALSE(ui->login_rx.has_value());
    EXPECT_EQ(ui->login_link, std::nullopt);
    EXPECT_TRUE(ui->has_tokens);
    EXPECT_EQ(ui->error, std::nullopt);
    EXPECT_EQ(ui->status, "Счета загружены: 2.");
    ASSERT_EQ(ui->bank_accounts.size(), 2u);
    auto stored = load_sber_settings(dir.path());
    EXPECT_EQ(stored.profiles[0].access_token, FakeBroker::kToken);
    EXPECT_EQ(stored.profiles[0].refresh_token, "");
    EXPECT_EQ(stored.profiles[0].open_dates, (std::map<std::string, std::string>{{kAccount1, "2020-01-15"}}));
    EXPECT_EQ(stored.profiles[0].close_dates, (std::map<std::string, std::string>{{kAccount2, "2023-12-31"}}));
    EXPECT_TRUE(stored.profiles[0].accounts.empty()) << "the list does not tick accounts";
}

TEST_F(SberUiTest, FailedSaveDuringALoginCompletionStillEndsTheLogin) {
    FakeBroker broker;
    broker.fixed["GET /api/v1/accounts"] =
        TestResponse::json(200, R"({"accounts":[{"account_number":"40702810000000000001"}]})");
    auto ui = make(broker_settings(broker));
    block_settings_file();
    auto login = attach_login(*ui);
    ASSERT_TRUE(login.send({ApiEvent::LoginDone{std::string(FakeBroker::kToken), "refresh"}}));
    ui->poll_jobs();
    EXPECT_FALSE(ui->busy);
    EXPECT_FALSE(ui->login_rx.has_value());
    ASSERT_TRUE(ui->error.has_value());
    EXPECT_TRUE(ui->error->starts_with("не удалось сохранить настройки: ")) << *ui->error;
    EXPECT_EQ(ui->settings.profiles[0].access_token, FakeBroker::kToken) << "kept in memory";
    EXPECT_EQ(ui->settings.profiles[0].refresh_token, "refresh");
}

TEST_F(SberUiTest, AccountListFailuresAndAnEmptyList) {
    FakeBroker broker;
    broker.fixed["GET /api/v1/accounts"] = TestResponse::json(200, R"({"accounts":[]})");
    struct Case {
        const char* name;
        std::function<void(Settings&)> arrange;
        std::optional<std::string> error;
        std::string status;
    };
    const Case cases[] = {
        {"broker mode with a blank token", [&](Settings& s) { s = broker_settings(broker); s.profiles[0].access_token = " "; },
         std::string("не удалось получить список счетов: ") + kTokenMissing + "\nМожно добавить счёт вручную.", ""},
        {"broker address missing: its error comes first",
         [&](Settings& s) { s.use_broker = true; s.broker_url = ""; s.profiles[0].access_token = ""; },
         "не удалось получить список счетов: не задан адрес сервиса\nМожно добавить счёт вручную.", ""},
        {"an empty list keeps the list shown", [&](Settings& s) { s = broker_settings(broker); s.profiles[0].access_token = FakeBroker::kToken; },
         std::nullopt, "Счета не найдены — добавьте номер счёта вручную."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = local_settings();
        c.arrange(settings);
        auto ui = make(settings);
        ui->bank_accounts = {{"прежний", "прежний", std::nullopt, std::nullopt}};
        ui->refresh_accounts();
        EXPECT_EQ(ui->error, c.error);
        EXPECT_EQ(ui->status, c.status);
        EXPECT_EQ(ui->bank_accounts.size(), 1u);
    }
}

TEST_F(SberUiTest, SummaryRaisesTheLastDownloadsOfTheTasksItsFilesBelongTo) {
    Settings settings = local_settings();
    settings.profiles.resize(2);
    settings.profiles[0].last_downloaded = {{kAccount2, "2024-03-20"}};
    auto ui = make(settings);
    auto out = dir.path() / "out";
    ui->job_tasks = {
        {kAccount1, "2024-03-10", 0}, {kAccount1, "2024-03-11", 0}, // both filed: the later wins
        {kAccount2, "2024-03-11", 0},                               // a later date is stored already
        {"40702810000000000003", "2024-03-11", 0},                  // nothing filed for it
        {kAccount1, "2024-03-11", 1},                               // the second login's own account
        {kAccount1, "2024-03-11", 9},                               // a login that is gone
    };
    auto events = attach_download(*ui);
    ASSERT_TRUE(events.send({ApiEvent::Done{{out / "2024-03-11" / ("Сбербанк_" + kAccount1 + ".txt"),
                                             out / "2024-03-10" / ("Сбербанк_" + kAccount1 + ".txt"),
                                             out / "2024-03-11" / ("Сбербанк_" + kAccount2 + ".txt")},
                                            3, 0, 0}}));
    ui->poll_jobs();
    auto stored = load_sber_settings(dir.path());
    EXPECT_EQ(stored.profiles[0].last_downloaded,
              (std::map<std::string, std::string>{{kAccount1, "2024-03-11"}, {kAccount2, "2024-03-20"}}));
    EXPECT_EQ(stored.profiles[1].last_downloaded, (std::map<std::string, std::string>{{kAccount1, "2024-03-11"}}));
}

TEST(FileBelongsTo, DateFolderAndAccountAtTheEndOfTheName) {
    const DownloadTask task{"40702810000000000001", "2024-03-11", 0};
    struct Case {
        const char* path;
        bool belongs;
    };
    const Case cases[] = {
        {"/out/2024-03-11/Сбербанк_40702810000000000001.txt", true},
        {"/out/2024-03-11/Другой_Банк_40702810000000000001.zip", true},
        {"/out/2024-03-12/Сбербанк_40702810000000000001.txt", false},
        {"/out/2024-03-11/Сбербанк_40702810000000000002.txt", false},
        {"/out/2024-03-11/Сбербанк_140702810000000000001.txt", false},
        {"/out/выписка_20240311_40702810000000000001.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_belongs_to(c.path, task), c.belongs);
    }
}

TEST_F(SberUiTest, BrokerLoginRunsThroughTheDeviceLoginAndKeepsAProfilesOwnChoices) {
    FakeBroker broker;
    broker.done_poll = TestResponse::json(
        200, R"({"status":"done","access_token":"broker-token","profile":{"title":"ООО Ромашка",)"
             R"("accounts":[{"account_number":"40702810000000000009"}]}})");
    Settings settings = broker_settings(broker);
    settings.profiles[0].title = "Своё название";
    settings.profiles[0].accounts = {kAccount1};
    settings.profiles[0].refresh_token = "прежний";
    auto ui = make(settings);
    ui->start_broker_login();
    EXPECT_TRUE(ui->busy);
    EXPECT_EQ(ui->status, "вход через сервер…");
    ASSERT_TRUE(wait_until_idle(ui->busy, [&] { ui->poll_jobs(); }));

    EXPECT_EQ(*env.opened, std::vector<std::string>{"https://broker.example/login/dev-1"});
    EXPECT_EQ(ui->login_link, std::nullopt);
    // The fake broker lists no accounts, so the list's error leaves the login's line in place.
    EXPECT_EQ(ui->status, "Вход выполнен: ООО Ромашка");
    const Profile& login = ui->settings.profiles[0];
    EXPECT_EQ(login.access_token, "broker-token");
    EXPECT_EQ(login.refresh_token, "");
    EXPECT_EQ(login.title, "Своё название");
    EXPECT_EQ(login.accounts, std::vector<std::string>{kAccount1});
    EXPECT_EQ(load_sber_settings(dir.path()).profiles[0].access_token, "broker-token");
}

TEST_F(SberUiTest, BrokerLoginFillsABlankProfile) {
    FakeBroker broker;
    auto ui = make(broker_settings(broker));
    ui->start_broker_login();
    ASSERT_TRUE(wait_until_idle(ui->busy, [&] { ui->poll_jobs(); }));
    const Profile& login = ui->settings.profiles[0];
    EXPECT_EQ(login.title, "ООО Ромашка");
    EXPECT_EQ(login.accounts, std::vector<std::string>{kAccount1});
    EXPECT_EQ(login.refresh_token, "fresh-refresh");
}

TEST_F(SberUiTest, BrokerWithoutItsBankCertificateStartsNoLogin) {
    FakeBroker broker;
    broker.status = TestResponse::json(200, R"({"service":"sber-broker","version":"1.4","cert_loaded":false})");
    auto ui = make(broker_settings(broker));
    ui->start_broker_login();
    EXPECT_EQ(ui->error,
              "на сервере не загружен сертификат банка — откройте адрес сервиса в браузере и введите пароль от .p12");
    ASSERT_TRUE(ui->broker_status.has_value());
    EXPECT_FALSE(ui->broker_status->cert_loaded);
    EXPECT_FALSE(ui->busy);
    EXPECT_FALSE(ui->login_rx.has_value());
    EXPECT_EQ(broker.calls(), std::vector<std::string>{"GET /api/v1/status"});
}

TEST_F(SberUiTest, ServerCheck) {
    FakeBroker broker;
    struct Case {
        const char* name;
        std::string status_answer;
        bool reachable;
        std::string status;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"ready", R"({"service":"sber-broker","version":"1.4","cert_loaded":true})", true,
         "сервер sber-broker v1.4: сертификат загружен", std::nullopt},
        {"without its certificate",
         R"({"service":"sber-broker","version":"1.4","cert_loaded":false,"cert_error":"неверный пароль"})", true,
         "сервер sber-broker v1.4: сертификат НЕ загружен", "сертификат на сервере: неверный пароль"},
        {"unreachable", "{}", false, "Настройки сохранены.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        broker.status = TestResponse::json(200, c.status_answer);
        Settings settings = broker_settings(broker);
        if (!c.reachable) settings.broker_url = unreachable_base_url();
        auto ui = make(settings);
        ui->broker_status = BrokerStatus{};
        ui->check_broker_server();
        EXPECT_EQ(ui->status, c.status);
        if (c.reachable) {
            EXPECT_EQ(ui->error, c.error);
            EXPECT_TRUE(ui->broker_status.has_value());
        } else {
            ASSERT_TRUE(ui->error.has_value());
            EXPECT_TRUE(ui->error->starts_with("сервер недоступен: ")) << *ui->error;
            EXPECT_FALSE(ui->broker_status.has_value());
        }
    }
}

// The bank over mutual TLS with the test CA; the client certificate lies in the application folder.
struct TlsBankTest : SberUiTest {
    FakeSberBank bank;

    TlsBankTest() {
        std::filesystem::create_directories(dir.path() / "certs");
        std::filesystem::copy_file(test_cert_path("ca.pem"), dir.path() / "certs" / "ca.pem");
        std::filesystem::copy_file(test_cert_path("client.p12"), dir.path() / "sber_cert.p12");
        env.api_base = bank.base_url();
    }
};

TEST_F(TlsBankTest, DirectRunTakesTheCertificatePasswordTypedInTheWindow) {
    Settings settings = local_settings();
    settings.use_broker = false;
    settings.output_dir = path_to_utf8(dir.path() / "out");
    settings.profiles[0].access_token = "token";
    settings.profiles[0].accounts = {kAccount1};
    auto ui = make(settings);
    EXPECT_FALSE(ui->cert_ok) << "no password yet";
    ui->cert_password = test_p12_password();
    ui->rebuild_client();
    EXPECT_TRUE(ui->cert_ok);
    ui->mode = kPlanOneDate;
    ui->one_date = "2024-03-11";
    ui->start_download(ui->plan("2024-03-12"));
    EXPECT_EQ(ui->status, "Запрос выписок: 1 шт…");
    ASSERT_TRUE(wait_until_idle(ui->busy, [&] { ui->poll_jobs(); }));
    EXPECT_EQ(ui->status, "Готово: скачано 1, пропущено 0, ошибок 0.") << ui->status;
    EXPECT_TRUE(ui->task_errors.empty());
    ASSERT_EQ(ui->files.size(), 1u);
    EXPECT_EQ(ui->files[0], dir.path() / "out" / "2024-03-11" / utf8_to_path("Сбербанк_" + kAccount1 + ".txt"));
    EXPECT_EQ(load_sber_settings(dir.path()).profiles[0].last_downloaded.at(kAccount1), "2024-03-11");
}

// The token exchange, the login service and the API of that bank.
struct PastedRedirectTest : TlsBankTest {
    PastedRedirectTest() {
        env.variables->emplace("SBER_CERT_PASSWORD", test_p12_password());
        bank.fixed["/ic/sso/api/v2/oauth/token"] =
            TestResponse::json(200, R"({"access_token":"new-token","refresh_token":"new-refresh"})");
        bank.fixed["/ic/sso/api/v2/oauth/user-info"] = TestResponse::json(
            200, R"({"orgName":"ООО Ромашка","accounts":[{"accountNumber":"40702810000000000001"}]})");
        bank.fixed["/fintech/api/v1/client-info"] = TestResponse::json(
            200, R"({"accounts":[{"accountNumber":"40702810000000000001","openDate":"2020-01-15"},)"
                 R"({"accountNumber":"40702810000000000002"}]})");
    }
    std::unique_ptr<SberUi> signed_out_direct() {
        Settings settings = local_settings();
        settings.auth_url = bank.base_url();
        settings.use_broker = false;
        return make(settings);
    }
};

TEST_F(PastedRedirectTest, CodeBecomesTokensThenUserInformationAndAccounts) {
    auto ui = signed_out_direct();
    ASSERT_TRUE(ui->cert_ok) << ui->cert_error.value_or("");
    ui->login_link = "https://bank.example/authorize?state=s1";
    auto login = attach_login(*ui);
    ui->pasted_redirect = "https://localhost:28016/?code=abc&state=s1";
    ui->redeem_pasted_redirect();

    EXPECT_EQ(ui->error, std::nullopt);
    EXPECT_EQ(ui->status, "Счета загружены: 2.");
    EXPECT_FALSE(ui->busy);
    EXPECT_FALSE(ui->login_rx.has_value());
    EXPECT_EQ(ui->login_link, std::nullopt);
    EXPECT_EQ(ui->pasted_redirect, "");
    EXPECT_TRUE(ui->has_tokens);
    auto stored = load_sber_settings(dir.path()).profiles[0];
    EXPECT_EQ(stored.access_token, "new-token");
    EXPECT_EQ(stored.refresh_token, "new-refresh");
    EXPECT_EQ(stored.title, "ООО Ромашка");
    EXPECT_EQ(stored.accounts, std::vector<std::string>{kAccount1});
    EXPECT_EQ(stored.open_dates, (std::map<std::string, std::string>{{kAccount1, "2020-01-15"}}));
    EXPECT_EQ(ui->bank_accounts.size(), 2u);
}

TEST_F(PastedRedirectTest, RefusedAddressesChangeNoToken) {
    struct Case {
        const char* name;
        std::string pasted;
        std::string api_base; // where the code is exchanged
        std::string error_start;
    };
    const Case cases[] = {
        {"the bank's error", "https://localhost:28016/?error=access_denied&error_description=отказ&state=s1",
         bank.base_url(), "банк вернул ошибку: access_denied отказ"},
        {"the state of another login", "https://localhost:28016/?code=abc&state=s2", bank.base_url(),
         "в адресе не тот параметр state"},
        {"an exchange that fails", "https://localhost:28016/?code=abc&state=s1", unreachable_base_url(),
         "обмен кода не удался: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.api_base = c.api_base;
        auto ui = signed_out_direct();
        ui->login_link = "https://bank.example/authorize?state=s1";
        ui->pasted_redirect = c.pasted;
        ui->redeem_pasted_redirect();
        ASSERT_TRUE(ui->error.has_value());
        EXPECT_TRUE(ui->error->starts_with(c.error_start)) << *ui->error;
        EXPECT_EQ(ui->settings.profiles[0].access_token, "");
        EXPECT_EQ(ui->login_link, "https://bank.example/authorize?state=s1");
    }
}

TEST_F(PastedRedirectTest, FailingSaveKeepsTheTokensInMemoryAndTheLinkOpen) {
    auto ui = signed_out_direct();
    block_settings_file();
    ui->login_link = "https://bank.example/authorize?state=s1";
    ui->pasted_redirect = "https://localhost:28016/?code=abc&state=s1";
    ui->redeem_pasted_redirect();
    ASSERT_TRUE(ui->error.has_value());
    EXPECT_TRUE(ui->error->starts_with("не удалось сохранить настройки: ")) << *ui->error;
    EXPECT_EQ(ui->settings.profiles[0].access_token, "new-token");
    EXPECT_EQ(ui->login_link, "https://bank.example/authorize?state=s1");
}

TEST_F(SberUiTest, ManualTokens) {
    struct Case {
        const char* name;
        std::string access;
        std::string refresh;
        std::optional<std::string> earlier_error;
        std::string stored_access;
        std::string stored_refresh;
        std::optional<std::string> error_start;
    };
    const Case cases[] = {
        {"blanks only", "  \t", "r", std::nullopt, "old", "old-refresh", "введите access_token"},
        {"access token alone empties the refresh token", " new ", "", std::nullopt, "new", "", std::nullopt},
        {"an error left from before does not hold the save back", "new", " r ", "введите access_token", "new", "r",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = local_settings();
        settings.profiles[0].access_token = "old";
        settings.profiles[0].refresh_token = "old-refresh";
        auto ui = make(settings);
        ui->access_token_input = c.access;
        ui->refresh_token_input = c.refresh;
        ui->error = c.earlier_error;
        ui->save_manual_tokens();
        auto stored = load_sber_settings(dir.path()).profiles[0];
        EXPECT_EQ(stored.access_token, c.stored_access);
        EXPECT_EQ(stored.refresh_token, c.stored_refresh);
        if (c.error_start) {
            EXPECT_EQ(ui->error, c.error_start);
            continue;
        }
        // Saved; the user information then fails at the unreachable bank and the list after it.
        EXPECT_TRUE(ui->has_tokens);
        EXPECT_EQ(ui->access_token_input, "");
        EXPECT_TRUE(ui->status.starts_with("user-info недоступен: ")) << ui->status;
        ASSERT_TRUE(ui->error.has_value());
        EXPECT_TRUE(ui->error->starts_with("не удалось получить список счетов: ")) << *ui->error;
    }
}

TEST_F(SberUiTest, SignOutForgetsTheActiveLoginsTokens) {
    Settings settings = local_settings();
    settings.profiles[0].access_token = "t";
    settings.profiles[0].refresh_token = "r";
    auto ui = make(settings);
    ui->login_link = "https://bank.example/authorize";
    ui->bank_accounts = {{kAccount1, kAccount1, std::nullopt, std::nullopt}};
    ui->sign_out();
    auto stored = load_sber_settings(dir.path()).profiles[0];
    EXPECT_EQ(stored.access_token, "");
    EXPECT_EQ(stored.refresh_token, "");
    EXPECT_FALSE(ui->has_tokens);
    EXPECT_EQ(ui->login_link, std::nullopt);
    EXPECT_TRUE(ui->bank_accounts.empty());
    EXPECT_EQ(ui->status, "Токены аккаунта удалены.");
}

TEST(AccountChecklist, BankAccountsFirstThenTheNumbersItLacks) {
    Profile login;
    login.accounts = {"3", "1", "3"};
    std::vector<BankAccount> listed = {{"1", "Расчётный", std::nullopt, std::nullopt}, {"2", "2", std::nullopt, std::nullopt}};
    EXPECT_EQ(account_checklist(listed, login), (std::vector<AccountChoice>{
                                                    {"1", "1 — Расчётный", true},
                                                    {"2", "2", false},
                                                    {"3", "3  (добавлен вручную)", true},
                                                }));
}

TEST(TypedAccountNumber, TwentyAsciiDigitsOnceTrimmed) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"40702810000000000001", true},       {"  40702810000000000001\t", true},
        {"4070281000000000001", false},       {"407028100000000000011", false},
        {"4070281000000000000a", false},      {"４0702810000000000001", false},
        {"40702810 00000000001", false},      {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_typed_account_number(c.text), c.accepted);
    }
}

TEST(FileNameLine, ShowsTheLastComponentAsText) {
    EXPECT_EQ(file_name_line(utf8_to_path("/out/2024-03-11/Сбербанк_1.txt")), "Сбербанк_1.txt");
    EXPECT_EQ(file_name_line("/out/2024-03-11/"), "");
    // A name that has no UTF-8 form: bytes that are not UTF-8 on Linux, a lone surrogate on Windows.
    if (std::filesystem::path::preferred_separator == '/')
        EXPECT_EQ(file_name_line(std::filesystem::path("/out/a\xFF\xD0.txt")), "a\xEF\xBF\xBD\xEF\xBF\xBD.txt");
    else
        EXPECT_EQ(file_name_line(std::filesystem::path(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'.', L't'})),
                  "a\xEF\xBF\xBD.t");
}

} // namespace
