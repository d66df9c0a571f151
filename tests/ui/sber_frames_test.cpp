// The two bank tabs drawn headless and clicked by their labels.
#include "bank_test_env.hpp"
#include "fake_mail_jobs.hpp"
#include "frame_driver.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

namespace {

constexpr const char* kAccountsTab = "👤 Аккаунты";
constexpr const char* kSberTab = "🏦 Sber API";
const std::string kAccount1 = "40702810000000000001";
const std::string kAccount2 = "40702810000000000002";

Profile login_titled(std::string title, std::string token = "") {
    Profile login;
    login.title = std::move(title);
    login.access_token = std::move(token);
    return login;
}

struct SberFramesTest : ::testing::Test {
    TempDir dir;
    BankTestEnv env;
    FakeMailJobs mail;
    FrameDriver driver;
    std::vector<std::filesystem::path> opened_folders;

    // Tall enough for a whole tab: what lies below the display is neither drawn nor read.
    SberFramesTest() { ImGui::GetIO().DisplaySize = ImVec2(760.0f, 1400.0f); }

    // Local settings: the login service and the bank are addresses where nobody answers.
    Settings local_settings() const {
        Settings settings;
        settings.auth_url = env.api_base;
        settings.output_dir = path_to_utf8(dir.path() / "out");
        return settings;
    }
    std::unique_ptr<App> open(const Settings& stored, const char* tab) {
        EXPECT_TRUE(save_sber_settings(stored, dir.path()));
        auto app = std::make_unique<App>(dir.path(), mail.jobs(), env.seam(dir.path()));
        app->desktop.open_folder = [this](const std::filesystem::path& folder) { opened_folders.push_back(folder); };
        driver.frame(*app);
        EXPECT_TRUE(driver.click(*app, tab)) << tab;
        return app;
    }
    Settings stored() const { return load_sber_settings(dir.path()); }
    static std::vector<std::string> titles(const Settings& settings) {
        std::vector<std::string> names;
        for (const auto& login : settings.profiles) names.push_back(login.title);
        return names;
    }
};

TEST_F(SberFramesTest, LoginsAreAddedSelectedAndRemoved) {
    struct Case {
        const char* name;
        std::vector<std::string> logins;
        std::uint64_t active;
        std::string click;
        std::vector<std::string> after;
        std::uint64_t active_after;
    };
    const Case cases[] = {
        {"add without login", {"первый"}, 0, "➕ Добавить без входа", {"первый", "аккаунт 2"}, 1},
        {"select another", {"первый", "второй"}, 0, "второй###profile1", {"первый", "второй"}, 1},
        {"remove the active last login: the first becomes active", {"первый", "второй", "третий"}, 2, "🗑##remove2",
         {"первый", "второй"}, 0},
        {"remove a login before the active one: the next moves up into its number", {"первый", "второй", "третий"}, 1,
         "🗑##remove0", {"второй", "третий"}, 1},
        {"remove a login after the active one", {"первый", "второй", "третий"}, 0, "🗑##remove1", {"первый", "третий"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = local_settings();
        settings.profiles.clear();
        for (const auto& title : c.logins) settings.profiles.push_back(login_titled(title));
        settings.active_profile = c.active;
        auto app = open(settings, kAccountsTab);
        app->sber.bank_accounts = {{kAccount1, kAccount1, std::nullopt, std::nullopt}};
        ASSERT_TRUE(driver.click(*app, c.click));
        EXPECT_EQ(titles(app->sber.settings), c.after);
        EXPECT_EQ(app->sber.settings.active_profile, c.active_after);
        EXPECT_EQ(titles(stored()), c.after) << "written at once";
        EXPECT_EQ(stored().active_profile, c.active_after);
        // Adding and removing leave the list shown; selecting a login without a token empties it.
        EXPECT_EQ(app->sber.bank_accounts.empty(), std::string(c.click).starts_with("второй"));
    }
}

TEST_F(SberFramesTest, OneLoginHasNoRemoveButtonAndItsTitleClickedAgainSavesAndEmptiesTheList) {
    Settings settings = local_settings();
    settings.profiles[0].title = "первый";
    auto app = open(settings, kAccountsTab);
    EXPECT_TRUE(driver.drawn("первый###profile0"));
    EXPECT_FALSE(driver.drawn("🗑##remove0"));
    std::filesystem::remove(dir.path() / "sber_config.json");
    app->sber.bank_accounts = {{kAccount1, kAccount1, std::nullopt, std::nullopt}};
    ASSERT_TRUE(driver.click(*app, "первый###profile0"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "sber_config.json"));
    EXPECT_TRUE(app->sber.bank_accounts.empty());
    EXPECT_EQ(app->sber.status, "Настройки сохранены.");
}

TEST_F(SberFramesTest, EveryPartOfALongLoginRowStaysInReach) {
    const std::string titles_tried[] = {
        "ООО Ромашка — Иванов Иван",
        "Общество с ограниченной ответственностью «Ромашка» — Иванов Иван Иванович, главный бухгалтер"};
    for (const auto& title : titles_tried) {
        SCOPED_TRACE(title);
        driver.resize(760.0f, 560.0f);
        Settings settings = local_settings();
        settings.profiles = {login_titled(title, "t"), login_titled("ИП Васильков")};
        settings.profiles[0].accounts = {kAccount1, kAccount2};
        auto app = open(settings, kAccountsTab);
        driver.frame(*app);
        ImGuiWindow* tab = FrameDriver::scroll_area("tab_accounts");
        ASSERT_NE(tab, nullptr);
        // A selectable's box reaches half the item spacing beyond what it draws.
        const float slack = ImGui::GetStyle().ItemSpacing.x / 2;
        for (const std::string& label : {title + "###profile0", std::string("##title##0"), std::string("##client_id##0"),
                                        std::string("🗑##remove0")}) {
            SCOPED_TRACE(label);
            auto rect = driver.rect_of(label);
            ASSERT_TRUE(rect.has_value());
            EXPECT_LE(rect->Max.x - slack, tab->InnerClipRect.Max.x);
            EXPECT_GE(rect->Min.x + slack, tab->InnerClipRect.Min.x);
        }
        EXPECT_TRUE(driver.shows("счетов: 2"));
        ASSERT_TRUE(driver.click(*app, "🗑##remove0"));
        EXPECT_EQ(titles(stored()), std::vector<std::string>{"ИП Васильков"});
    }
}

TEST_F(SberFramesTest, CtrlNAddsALoginAndStartsTheLoginOfTheMode) {
    FakeBroker broker;
    broker.status = TestResponse::json(200, R"({"service":"sber-broker","version":"1.4","cert_loaded":false})");
    Settings settings = broker_settings(broker);
    auto app = open(settings, kAccountsTab);
    driver.press_with_ctrl(*app, 'N');
    EXPECT_EQ(titles(app->sber.settings), (std::vector<std::string>{"", "аккаунт 2"}));
    EXPECT_EQ(app->sber.settings.active_profile, 1u);
    EXPECT_EQ(broker.calls(), std::vector<std::string>{"GET /api/v1/status"}) << "the broker login was asked for";
    EXPECT_TRUE(driver.shows("на сервере не загружен сертификат банка"));
    EXPECT_TRUE(driver.shows("🟡 на сервере не введён пароль к сертификату банка — откройте страницу сервера"));
}

TEST_F(SberFramesTest, LinkBlockCopiesTheAddressAndTakesThePastedOne) {
    auto app = open(local_settings(), kAccountsTab);
    EXPECT_TRUE(driver.drawn("🔑 Войти через сервер (СберБизнес ID)"));
    app->sber.login_link = "https://bank.example/authorize?state=s1";
    driver.frame(*app);
    EXPECT_FALSE(driver.drawn("🔑 Войти через сервер (СберБизнес ID)"));
    EXPECT_TRUE(driver.shows("➡ Откройте ссылку и подтвердите доступ:"));
    ASSERT_TRUE(driver.click(*app, "📋 Скопировать ссылку"));
    EXPECT_STREQ(ImGui::GetClipboardText(), "https://bank.example/authorize?state=s1");

    ASSERT_TRUE(driver.type_into(*app, "##pasted_redirect", "https://localhost:28016/?code=abc&state=чужой"));
    ASSERT_TRUE(driver.click(*app, "Получить токен"));
    EXPECT_TRUE(driver.shows("в адресе не тот параметр state")) << driver.text();
}

TEST_F(SberFramesTest, TokensByHandThenSignOut) {
    auto app = open(local_settings(), kAccountsTab);
    EXPECT_FALSE(driver.drawn("##access_token")) << "the section starts closed";
    ASSERT_TRUE(driver.click(*app, "🔑 Вставить токены вручную (из личного кабинета)"));
    ASSERT_TRUE(driver.type_into(*app, "##access_token", "  ручной  "));
    ASSERT_TRUE(driver.click(*app, "Сохранить токены"));
    EXPECT_EQ(stored().profiles[0].access_token, "ручной");
    driver.frame(*app); // the rows above the button were drawn before the click
    EXPECT_TRUE(driver.shows("✔ вход есть"));

    ASSERT_TRUE(driver.click(*app, "🚪 Выйти (забыть токен аккаунта)"));
    EXPECT_EQ(stored().profiles[0].access_token, "");
    driver.frame(*app);
    EXPECT_TRUE(driver.shows("— нет входа"));
    EXPECT_FALSE(driver.drawn("🚪 Выйти (забыть токен аккаунта)"));
    EXPECT_TRUE(driver.shows("Токены аккаунта удалены."));
}

TEST_F(SberFramesTest, CertificateBlockInLocalMode) {
    Settings settings = local_settings();
    settings.use_broker = false;
    auto app = open(settings, kAccountsTab);
    EXPECT_TRUE(driver.shows("⚠ Сертификат не найден: положите .p12/.pfx рядом с программой"));
    EXPECT_FALSE(driver.drawn("##cert_password"));
    EXPECT_TRUE(driver.drawn("🔑 Авторизоваться (СберБизнес ID)"));

    // A certificate the password does not open, then the right password applied.
    std::filesystem::copy_file(test_cert_path("client.p12"), dir.path() / "sber_cert.p12");
    app->sber.rebuild_client();
    driver.frame(*app);
    EXPECT_TRUE(driver.shows("🔐 " + path_to_utf8(dir.path() / "sber_cert.p12")));
    EXPECT_TRUE(driver.shows("ошибка сертификата: не удалось открыть PKCS#12 ")) << driver.text();
    ASSERT_TRUE(driver.type_into(*app, "##cert_password", test_p12_password()));
    ASSERT_TRUE(driver.click(*app, "Применить"));
    EXPECT_TRUE(app->sber.cert_ok);
    EXPECT_TRUE(driver.shows("✔ Сертификат загружен — mTLS готов"));
    EXPECT_TRUE(driver.shows("Сертификат загружен, можно авторизоваться."));
}

TEST_F(SberFramesTest, StatementsTabWithoutLoginsShowsOnlyItsHint) {
    auto app = open(local_settings(), kSberTab);
    app->sber.settings.profiles.clear();
    driver.frame(*app);
    EXPECT_TRUE(driver.shows("Нет аккаунтов — сначала добавьте и войдите на вкладке «👤 Аккаунты».")) << driver.text();
    EXPECT_FALSE(driver.drawn("##active_profile"));
    EXPECT_FALSE(driver.shows("📥 Скачать выписки 1C"));
}

TEST_F(SberFramesTest, TypedAccountNumbersJoinTheListOnlyWithTwentyDigits) {
    auto app = open(local_settings(), kSberTab);
    struct Case {
        std::string typed;
        std::vector<std::string> accounts;
        std::string field_after;
    };
    const Case cases[] = {
        {"4070281000000000000", {}, "4070281000000000000"},
        {"407028100000000000011", {}, "407028100000000000011"},
        {"4070281000000000000Б", {}, "4070281000000000000Б"},
        {"  40702810000000000001 ", {kAccount1}, ""},
        {"40702810000000000001", {kAccount1}, ""}, // already there: nothing added, the field empties
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        app->sber.new_account_input.clear();
        ASSERT_TRUE(driver.type_into(*app, "##new_account", c.typed));
        ASSERT_TRUE(driver.click(*app, "➕ в список"));
        EXPECT_EQ(app->sber.settings.profiles[0].accounts, c.accounts);
        EXPECT_EQ(stored().profiles[0].accounts, c.accounts);
        EXPECT_EQ(app->sber.new_account_input, c.field_after);
    }
    EXPECT_TRUE(driver.shows("40702810000000000001  (добавлен вручную)"));

    // Clearing the box of a number the bank does not list takes it off the login.
    ASSERT_TRUE(driver.click(*app, kAccount1 + "  (добавлен вручную)"));
    EXPECT_TRUE(stored().profiles[0].accounts.empty());
    driver.frame(*app);
    EXPECT_FALSE(driver.shows("(добавлен вручную)"));
}

TEST_F(SberFramesTest, CheckListTicksTheBanksAccountsAndClearsTheWholeList) {
    Settings settings = local_settings();
    settings.profiles[0].accounts = {kAccount2};
    auto app = open(settings, kSberTab);
    app->sber.bank_accounts = {{kAccount1, "Расчётный", std::nullopt, std::nullopt},
                               {kAccount2, kAccount2, std::nullopt, std::nullopt}};
    driver.frame(*app);
    ASSERT_TRUE(driver.click(*app, kAccount1 + " — Расчётный"));
    EXPECT_EQ(stored().profiles[0].accounts, (std::vector<std::string>{kAccount2, kAccount1}));
    EXPECT_TRUE(driver.shows("выбрано: 2"));
    ASSERT_TRUE(driver.click(*app, "Очистить список"));
    EXPECT_TRUE(stored().profiles[0].accounts.empty());
    EXPECT_TRUE(driver.shows("Отметьте хотя бы один счёт галочкой."));
}

TEST_F(SberFramesTest, LoginChoiceWritesOnlyForAnotherLogin) {
    Settings settings = local_settings();
    settings.profiles = {login_titled("первый", "t"), login_titled("второй")};
    auto app = open(settings, kSberTab);
    EXPECT_FALSE(driver.shows("У этого аккаунта нет входа"));
    std::filesystem::remove(dir.path() / "sber_config.json");

    // A popup takes its place on the frame after it opens.
    ASSERT_TRUE(driver.click(*app, "##active_profile"));
    driver.frame(*app);
    ASSERT_TRUE(driver.click(*app, "первый###choice0"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sber_config.json")) << "the login already active";

    app->sber.bank_accounts = {{kAccount1, kAccount1, std::nullopt, std::nullopt}};
    ASSERT_TRUE(driver.click(*app, "##active_profile"));
    driver.frame(*app);
    ASSERT_TRUE(driver.click(*app, "второй (нет входа)###choice1"));
    driver.frame(*app);
    EXPECT_EQ(stored().active_profile, 1u);
    EXPECT_TRUE(app->sber.bank_accounts.empty());
    EXPECT_TRUE(driver.shows("У этого аккаунта нет входа — войдите на вкладке «👤 Аккаунты»."));
}

TEST_F(SberFramesTest, DownloadButtonWaitsForAPlanAndForTheRunningJob) {
    Settings settings = local_settings();
    auto app = open(settings, kSberTab);
    EXPECT_TRUE(driver.shows("Отметьте хотя бы один счёт галочкой."));
    ASSERT_TRUE(driver.click(*app, "📥 Скачать выписки 1C (0)"));
    EXPECT_FALSE(app->sber.busy);
    EXPECT_EQ(app->sber.status, "");

    app->sber.settings.profiles[0].accounts = {kAccount1};
    app->sber.all_profiles = false; // the active login has no token
    app->sber.start_date = "";
    driver.frame(*app);
    EXPECT_TRUE(driver.shows("Список дат пуст — проверьте формат дат (ГГГГ-ММ-ДД) и порядок «с … по …»."));

    app->sber.start_date = today_ymd();
    app->sber.busy = true;
    driver.frame(*app);
    EXPECT_TRUE(driver.shows("к скачиванию: 1 счёт(ов) в 1 аккаунт(ах) → 1 запрос(ов)"));
    ASSERT_TRUE(driver.click(*app, "📥 Скачать выписки 1C (1)"));
    EXPECT_EQ(app->sber.status, "") << "disabled while a bank job runs";

    // Broker mode without an address: the error, and the button is usable again.
    app->sber.busy = false;
    ASSERT_TRUE(driver.click(*app, "📥 Скачать выписки 1C (1)"));
    EXPECT_EQ(app->sber.error, "не задан адрес сервиса");
    EXPECT_FALSE(app->sber.busy);
    EXPECT_TRUE(driver.shows("не задан адрес сервиса"));
}

TEST_F(SberFramesTest, DownloadRunThroughTheBrokerFillsTheResults) {
    FakeBroker broker;
    Settings settings = broker_settings(broker);
    settings.output_dir = path_to_utf8(dir.path() / "out");
    settings.profiles[0].title = "Ромашка";
    settings.profiles[0].access_token = std::string(FakeBroker::kToken);
    settings.profiles[0].accounts = {kAccount1, kAccount2};
    settings.profiles.push_back(login_titled("Без входа", "x"));
    settings.profiles[1].accounts = {"40702810000000000003"}; // the broker refuses this token
    auto app = open(settings, kSberTab);
    ASSERT_TRUE(driver.click(*app, "период"));
    app->sber.period_from = "2024-03-10";
    app->sber.period_to = "2024-03-11";
    driver.frame(*app);
    EXPECT_TRUE(driver.shows("к скачиванию: 3 счёт(ов) в 2 аккаунт(ах) → 6 запрос(ов)"));

    ASSERT_TRUE(driver.click(*app, "📥 Скачать выписки 1C (6)"));
    EXPECT_TRUE(app->sber.busy);
    ASSERT_TRUE(wait_until_idle(app->sber.busy, [&] { driver.frame(*app); }));
    EXPECT_TRUE(driver.shows("Готово: скачано 4, пропущено 0, ошибок 2.")) << driver.text();
    EXPECT_TRUE(driver.shows("Скачано файлов: 4"));
    EXPECT_TRUE(driver.shows("Сбербанк_" + kAccount1 + ".txt"));
    EXPECT_TRUE(driver.shows("Ошибки по счетам:"));
    EXPECT_TRUE(driver.shows("[Без входа] 40702810000000000003 за 2024-03-10: ")) << driver.text();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "2024-03-11" / utf8_to_path("Сбербанк_" + kAccount2 + ".txt")));
    EXPECT_EQ(stored().profiles[0].last_downloaded,
              (std::map<std::string, std::string>{{kAccount1, "2024-03-11"}, {kAccount2, "2024-03-11"}}));
    EXPECT_TRUE(stored().profiles[1].last_downloaded.empty());

    // Again: every file is there now, so each task is skipped.
    ASSERT_TRUE(driver.click(*app, "📥 Скачать выписки 1C (6)"));
    ASSERT_TRUE(wait_until_idle(app->sber.busy, [&] { driver.frame(*app); }));
    EXPECT_TRUE(driver.shows("пропущено (файл уже есть): 4")) << driver.text();
    EXPECT_TRUE(driver.shows("Файлы ещё не скачаны. Выписки сохраняются в папку программы."));
}

TEST_F(SberFramesTest, FolderButtonCreatesTheFolderForTheFileManager) {
    auto app = open(local_settings(), kSberTab);
    EXPECT_TRUE(driver.shows(path_to_utf8(dir.path() / "out")));
    ASSERT_TRUE(driver.click(*app, "Открыть"));
    EXPECT_EQ(opened_folders, std::vector<std::filesystem::path>{dir.path() / "out"});
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "out"));
}

TEST(TaskErrorLines, TenErrorsAndTheCountOfTheRest) {
    std::vector<TaskError> errors;
    for (int n = 1; n <= 12; ++n) errors.push_back({"задача " + std::to_string(n), "отказ"});
    auto lines = task_error_lines(errors);
    ASSERT_EQ(lines.shown.size(), 10u);
    EXPECT_EQ(lines.shown.back(), "задача 10: отказ");
    EXPECT_EQ(lines.more, "…и ещё 2 ошибок");
    errors.resize(10);
    EXPECT_EQ(task_error_lines(errors).more, std::nullopt);
}

} // namespace

TEST_F(SberFramesTest, BankJobsWakeTheWindowInsteadOfKeepingItDrawing) {
    using namespace std::chrono_literals;
    for (const char* tab : {kAccountsTab, kSberTab}) {
        SCOPED_TRACE(tab);
        auto app = open(local_settings(), tab);
        int wakes = 0;
        app->waker = [&wakes] { ++wakes; };
        auto [login_tx, login_rx] = make_channel<ApiEvent>();
        auto [download_tx, download_rx] = make_channel<ApiEvent>();
        app->sber.login_rx = std::move(login_rx);
        app->sber.download_rx = std::move(download_rx);
        app->sber.busy = true;
        EXPECT_EQ(driver.frame(*app).repaint_within, std::chrono::milliseconds(kIdleRepaint));
        login_tx.send({ApiEvent::Status{"вход…"}});
        download_tx.send({ApiEvent::Done{}});
        EXPECT_EQ(wakes, 2);
        driver.frame(*app); // the summary ends the run
        EXPECT_FALSE(app->sber.busy);
    }
}

namespace {

// The tab's own scroll area, or the window itself for the tabs drawn straight into it.
ImGuiWindow* tab_area(const char* scroll_id) {
    return scroll_id ? FrameDriver::scroll_area(scroll_id) : ImGui::FindWindowByName("quarrow");
}

} // namespace

// Names, addresses and paths come from the user and the servers and can be of any length; a tab
// has no sideways scrolling, so a line that ran past the window's edge would be cut off unseen.
TEST_F(SberFramesTest, LongNamesAndPathsWrapInsideEveryTab) {
    const std::string long_title =
        "Общество с ограниченной ответственностью «Ромашка» — Иванов Иван Иванович, главный бухгалтер";
    const std::string long_folder = path_to_utf8(dir.path() / "Бухгалтерия" / "Выписки банков за 2024 год" /
                                                 "ООО Ромашка и дочерние общества" / "по всем расчётным счетам");
    Settings settings = local_settings();
    settings.output_dir = long_folder;
    settings.profiles = {login_titled(long_title, "t")};
    settings.profiles[0].accounts = {kAccount1};
    auto app = open(settings, kAccountsTab);
    app->mail.settings.host = "imap.mail.corporate-mail-server-of-the-holding.example.com";
    app->mail.settings.user = "glavny.buhgalter.ooo.romashka@corporate-mail-server-of-the-holding.example.com";
    app->mail.settings.mailbox = "Входящие/Банки/Выписки из банков по расчётным счетам";
    app->greeting_name = "Иванова Мария Петровна, главный бухгалтер ООО «Ромашка и дочерние общества»";
    app->stub_last_file = dir.path() / "Выписки банков за 2024 год по всем счетам ООО Ромашка" / "выписка.txt";

    app->stub_count = 1;

    struct TabCase {
        const char* caption;
        const char* scroll_id;
        std::string shown_whole;
    };
    const TabCase tabs[] = {{"🏠 Главная", nullptr, app->greeting_name},
                            {"📄 Выписки", nullptr, path_to_utf8(*app->stub_last_file)},
                            {kAccountsTab, "tab_accounts", "Вход: " + long_title},
                            {kSberTab, "tab_sber", long_folder},
                            {"📬 Сбор с почты", "tab_mail", app->mail.settings.user},
                            {"⚙ Настройки", "tab_settings", "⏰ Автосбор"}};
    for (const auto& [caption, scroll_id, shown_whole] : tabs) {
        SCOPED_TRACE(caption);
        ASSERT_TRUE(driver.click(*app, caption));
        driver.frame(*app);
        ImGuiWindow* tab = tab_area(scroll_id);
        ASSERT_NE(tab, nullptr);
        // The farthest right any item of the tab reached in this frame.
        EXPECT_LE(tab->DC.CursorMaxPos.x, tab->InnerClipRect.Max.x + 0.5f);
        // Wrapped, a long text is still shown whole.
        EXPECT_TRUE(driver.shows(shown_whole));
    }
}
