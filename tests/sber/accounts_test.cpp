#include "sber_test_env.hpp"

#include <gtest/gtest.h>

namespace {

const char* const kUserInfoPaths[] = {"/ic/sso/api/v2/oauth/user-info", "/ic/sso/api/v1/oauth/user-info",
                                      "/fintech/api/v1/oauth/user-info", "/fintech/api/v2/oauth/user-info"};

// A fake bank that answers each path with a scripted status and body (404 when unscripted).
struct ScriptedBank {
    std::map<std::string, TestResponse> answers;
    TestServer server{[this](const TestRequest& request) {
        auto found = answers.find(request.path);
        return found != answers.end() ? found->second : TestResponse::text(404, "нет такого пути");
    }};
    TestEnvironment environment;

    ScriptedBank() {
        environment.api_base = server.base_url();
        environment.trust_test_bank();
    }
    SberClient client(std::string token = "tok") {
        auto built = SberClient::create(settings_with_token(std::move(token), server.base_url()), std::nullopt,
                                        environment.seam());
        EXPECT_TRUE(built) << built.error();
        return std::move(*built);
    }
    std::vector<std::string> asked() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) paths.push_back(request.path);
        return paths;
    }
};

JsonValue json(std::string_view text) {
    auto value = parse_json_strict(text);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : JsonValue{};
}

} // namespace

TEST(UserInfo, PathFallbackOnlyOn404) {
    struct Case {
        std::string_view name;
        std::map<std::string, TestResponse> answers;
        std::size_t asked;
        std::string error; // empty: success
    };
    const Case cases[] = {
        {"second path answers", {{kUserInfoPaths[1], TestResponse::json(200, R"({"email":"a@b"})")}}, 2, ""},
        {"401 ends at once", {{kUserInfoPaths[0], TestResponse::text(401, "denied")}, {kUserInfoPaths[1], TestResponse::json(200, "{}")}},
         1, "/ic/sso/api/v2/oauth/user-info: HTTP 401 Unauthorized denied"},
        {"every path 404", {}, 4, "/fintech/api/v2/oauth/user-info: HTTP 404 Not Found нет такого пути"},
        {"not JSON ends at once", {{kUserInfoPaths[0], TestResponse::text(200, "<html>")}, {kUserInfoPaths[1], TestResponse::json(200, "{}")}},
         1, "/ic/sso/api/v2/oauth/user-info: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBank bank;
        bank.answers = c.answers;
        auto info = bank.client().user_info();
        EXPECT_EQ(bank.asked().size(), c.asked);
        if (c.error.empty()) {
            ASSERT_TRUE(info) << info.error();
            EXPECT_EQ(info->title, "a@b");
        } else {
            ASSERT_FALSE(info);
            EXPECT_TRUE(info.error().starts_with(c.error)) << info.error();
        }
    }
}

TEST(UserInfo, SendsTheBearerHeader) {
    ScriptedBank bank;
    bank.answers[kUserInfoPaths[0]] = TestResponse::json(200, "{}");
    ASSERT_TRUE(bank.client(" tok ").user_info());
    auto requests = bank.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].method, "GET");
}

TEST(UserInfo, BlankTokenSendsNothing) {
    ScriptedBank bank;
    auto info = bank.client("  ").user_info();
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "токены не заданы — вставьте access_token из ЛК Sber API или пройдите авторизацию.");
    EXPECT_FALSE(bank.client("").client_info());
    EXPECT_TRUE(bank.server.requests().empty());
}

TEST(UserInfo, UnreachableServiceGivesTheLastPathsTransportError) {
    TestEnvironment environment;
    auto client = SberClient::create(settings_with_token("tok", unreachable_base_url()), std::nullopt,
                                     environment.seam());
    ASSERT_TRUE(client) << client.error();
    auto info = client->user_info();
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().starts_with("GET /fintech/api/v2/oauth/user-info: ")) << info.error();
    EXPECT_GT(info.error().size(), std::string("GET /fintech/api/v2/oauth/user-info: ").size());
}

TEST(UserInfo, Titles) {
    struct Case {
        std::string_view answer;
        std::string_view title;
    };
    const Case cases[] = {
        {R"({"orgName":"ООО Ромашка","lastName":"Иванов","firstName":"Иван"})", "ООО Ромашка — Иванов Иван"},
        {R"({"OrgName":"  ","orgShortName":" Ромашка ","middleName":"Петрович"})", "Ромашка — Петрович"},
        {R"({"userPosition":"бухгалтер","sub":"x"})", "бухгалтер"},
        {R"({"name":" ","userPosition":"директор"})", "директор"},
        {R"({"lastName":5,"email":"a@b.ru"})", "a@b.ru"},
        {R"({"sid2":"s2","email":"e"})", "s2"},
        {R"({})", "аккаунт СберБизнес ID"},
        {R"({"orgFullName":"АО Лютик"})", "АО Лютик"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptedBank bank;
        bank.answers[kUserInfoPaths[0]] = TestResponse::json(200, std::string(c.answer));
        auto info = bank.client().user_info();
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->title, c.title);
    }
}

TEST(ClientInfo, AsksTheApiVersion2After404) {
    ScriptedBank bank;
    bank.answers["/fintech/api/v2/client-info"] =
        TestResponse::json(200, R"({"accounts":[{"accountNumber":"40702810000000000001","name":"Основной"}]})");
    auto accounts = bank.client().client_info();
    ASSERT_TRUE(accounts) << accounts.error();
    EXPECT_EQ(bank.asked(), (std::vector<std::string>{"/fintech/api/v1/client-info", "/fintech/api/v2/client-info"}));
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_EQ(accounts->front().name, "Основной");
}

TEST(ClientInfo, RefusalIsReadByItsCharset) {
    ScriptedBank bank;
    bank.answers["/fintech/api/v1/client-info"] =
        TestResponse{403, to_windows_1251("доступ запрещён"), "text/plain; charset=windows-1251", {}};
    auto accounts = bank.client().client_info();
    ASSERT_FALSE(accounts);
    EXPECT_EQ(accounts.error(), "/fintech/api/v1/client-info: HTTP 403 Forbidden доступ запрещён");
}

TEST(ClientInfo, BearerHeaderStaysWithTheBanksHost) {
    TestServer elsewhere([](const TestRequest&) {
        return TestResponse::json(200, R"({"accounts":[{"accountNumber":"40702810000000000001"}]})");
    });
    ScriptedBank bank;
    bank.answers["/fintech/api/v1/client-info"] =
        TestResponse{302, "", "text/plain", {{"Location", elsewhere.base_url() + "/client-info"}}};
    auto accounts = bank.client().client_info();
    ASSERT_TRUE(accounts) << accounts.error();
    EXPECT_EQ(accounts->size(), 1u);
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(bank.server.requests().at(0).header("Authorization"), "Bearer tok");
}

TEST(ParseAccountsJson, ReadsTheBanksListLeniently) {
    struct Case {
        std::string_view name;
        std::string_view answer;
        std::vector<BankAccount> accounts;
    };
    const Case cases[] = {
        {"full entry", R"({"accounts":[{"accountNumber":" 4070 ","alias":" Осн ","openDate":" 2020-01-01 ","closeDate":""}]})",
         {{"4070", "Осн", "2020-01-01", std::nullopt}}},
        {"claims only", R"({"accounts":5,"claims":{"accounts":[{"number":"1"}]}})", {{"1", "1", std::nullopt, std::nullopt}}},
        {"first present key decides the number", R"({"accounts":[{"accountNumber":null,"number":"2"},{"account":"3"}]})",
         {{"3", "3", std::nullopt, std::nullopt}}},
        {"currency in the name", R"({"accounts":[{"account":"4","currency":"RUB"},{"account":"5","currency":""}]})",
         {{"4", "4 (RUB)", std::nullopt, std::nullopt}, {"5", "5", std::nullopt, std::nullopt}}},
        {"blank alias hides the name", R"({"accounts":[{"number":"6","alias":" ","name":"Имя"}]})",
         {{"6", "6", std::nullopt, std::nullopt}}},
        {"date keys", R"({"accounts":[{"number":"7","openDate":5,"open_date":"2021-02-03","closeDate":" ","close_date":"2022"}]})",
         {{"7", "7", "2021-02-03", std::nullopt}}},
        {"repeats and non-objects", R"({"accounts":[1,{"number":"8"},{"number":"8"}]})",
         {{"8", "8", std::nullopt, std::nullopt}, {"8", "8", std::nullopt, std::nullopt}}},
        {"no list", R"([{"number":"9"}])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_accounts_json(json(c.answer)), c.accounts);
    }
}
