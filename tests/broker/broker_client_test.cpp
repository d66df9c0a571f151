#include "broker_test_env.hpp"
#include "support/tls_test_server.hpp"

#include "support/expect_text.hpp"

#include <gtest/gtest.h>

namespace {

const std::string kSchemeError = "адрес должен начинаться с https:// (или http:// для localhost)";

} // namespace

TEST(BrokerClientAddress, AcceptsHttpsAndLocalHttpOnly) {
    struct Case {
        std::string address;
        std::optional<std::string> stored; // nullopt: refused with `error`
        std::string error = {};
    };
    const Case cases[] = {
        {"  https://broker.example/// \n", "https://broker.example"},
        {"\u00a0https://broker.example:8443/base/", "https://broker.example:8443/base"},
        {"http://localhost", "http://localhost"},
        {"http://localhost:8080/api/", "http://localhost:8080/api"},
        {"///", std::nullopt, "не задан адрес сервиса"},
        {"   ", std::nullopt, "не задан адрес сервиса"},
        {"https://", std::nullopt, kSchemeError},
        {"HTTPS://broker.example", std::nullopt, kSchemeError},
        {"http://127.0.0.1:8080", std::nullopt, kSchemeError},
        {"http://localhost.example.com", std::nullopt, kSchemeError},
        {"ftp://localhost", std::nullopt, kSchemeError},
        // User information makes "localhost" a user name and sends the key to another host.
        {"http://localhost:1@broker.example/", std::nullopt, kSchemeError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto client = BrokerClient::create(c.address, " key ");
        if (c.stored) {
            ASSERT_TRUE(client) << client.error();
            EXPECT_EQ(client->base_url, *c.stored);
            EXPECT_EQ(client->api_key, "key");
        } else {
            ASSERT_FALSE(client);
            EXPECT_EQ(client.error(), c.error);
        }
    }
}

TEST(BrokerClientHeaders, LeavesOutValuesNoHeaderCanCarry) {
    struct Case {
        std::string name;
        std::string key;
        std::string token;
        std::optional<std::string> sent_key;
        std::optional<std::string> sent_authorization;
    };
    const Case cases[] = {
        {"both sent", " broker-key ", "broker-token", "broker-key", "Bearer broker-token"},
        {"empty key", "", "t", std::nullopt, "Bearer t"},
        {"blank key", " \t ", "t", std::nullopt, "Bearer t"},
        {"key with a control character", "bro\x01ker", "t", std::nullopt, "Bearer t"},
        {"key with a tab inside", "a\tb", "t", "a\tb", "Bearer t"},
        {"token with a line feed", "broker-key", "to\nken", "broker-key", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBroker broker;
        broker.server().set_handler([](const TestRequest&) { return TestResponse::json(200, R"({"accounts":[]})"); });
        auto client = fake_broker_client(broker, c.key);
        auto accounts = client.list_accounts(c.token);
        ASSERT_TRUE(accounts) << accounts.error();
        auto requests = broker.server().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("X-Api-Key"), c.sent_key);
        EXPECT_EQ(requests[0].header("Authorization"), c.sent_authorization);
    }
}

TEST(BrokerClientStatus, ReadsFieldsLeniently) {
    struct Case {
        std::string name;
        std::string body;
        BrokerStatus expected;
    };
    const Case cases[] = {
        {"all fields",
         R"({"service":"sber-broker","version":"1.4","redirect_uri":"https://r","client_id":"77","sandbox":true,)"
         R"("api_base":"https://api","cert_loaded":true,"cert_password_set":true,"cert_error":"истёк"})",
         {"sber-broker", "1.4", "https://r", "77", true, "https://api", true, true, "истёк"}},
        {"empty cert_error is present", R"({"cert_error":""})", [] {
             BrokerStatus status;
             status.cert_error = "";
             return status;
         }()},
        {"wrong types give defaults",
         R"({"service":5,"version":null,"sandbox":"true","cert_loaded":1,"cert_error":false,"extra":[1]})", {}},
        {"not an object", R"(["service"])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBroker broker;
        broker.status = TestResponse::json(200, c.body);
        auto status = fake_broker_client(broker).status();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, c.expected);
    }
}

TEST(BrokerClientErrors, NameTheCallAndTheCause) {
    struct Case {
        std::string name;
        TestResponse answer;
        std::function<std::expected<void, std::string>(const BrokerClient&)> call;
        std::string error; // exact, or the beginning when it ends with "…"
    };
    auto status = [](const BrokerClient& c) -> std::expected<void, std::string> {
        if (auto r = c.status(); !r) return std::unexpected(r.error());
        return {};
    };
    auto start = [](const BrokerClient& c) -> std::expected<void, std::string> {
        if (auto r = c.device_start(); !r) return std::unexpected(r.error());
        return {};
    };
    auto poll = [](const BrokerClient& c) -> std::expected<void, std::string> {
        if (auto r = c.device_poll("dev-1"); !r) return std::unexpected(r.error());
        return {};
    };
    auto accounts = [](const BrokerClient& c) -> std::expected<void, std::string> {
        if (auto r = c.list_accounts(token()); !r) return std::unexpected(r.error());
        return {};
    };
    const Case cases[] = {
        {"status 401", TestResponse::json(401, "{}"), status, "статус сервиса: брокер отклонил X-Api-Key (401)"},
        {"status 500 with its body", TestResponse::text(500, "сломалось"), status,
         "статус сервиса: HTTP 500 Internal Server Error сломалось"},
        {"status of no standard phrase", TestResponse::text(599, "x"), status,
         "статус сервиса: HTTP 599 <unknown status code> x"},
        {"status not JSON", TestResponse::text(200, "<html>"), status, "статус: …"},
        {"login start 401", TestResponse::json(401, "{}"), start, "вход: брокер отклонил X-Api-Key (401)"},
        {"login start not JSON", TestResponse::text(200, "{"), start, "вход: …"},
        {"login poll 502", TestResponse::text(502, ""), poll, "опрос входа: HTTP 502 Bad Gateway "},
        {"login poll not JSON", TestResponse::text(200, "done"), poll, "опрос: …"},
        {"accounts 401", TestResponse::json(401, "{}"), accounts, "счета: брокер отклонил X-Api-Key (401)"},
        {"accounts not JSON", TestResponse::text(200, "[1,]"), accounts, "счета: …"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBroker broker;
        broker.server().set_handler([&](const TestRequest&) { return c.answer; });
        auto result = c.call(fake_broker_client(broker));
        ASSERT_FALSE(result);
        expect_text(result.error(), c.error);
    }
}

TEST(BrokerClientErrors, TransportFailureCarriesTheContext) {
    auto client = BrokerClient::create("http://localhost:" + std::to_string(closed_loopback_port()), "k");
    ASSERT_TRUE(client) << client.error();
    auto status = client->status();
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("статус сервиса: ")) << status.error();
}

TEST(BrokerClientErrors, BodyIsDecodedByItsCharset) {
    FakeBroker broker;
    broker.server().set_handler([](const TestRequest&) {
        return TestResponse{500, to_windows_1251("нет сертификата"), "text/plain; charset=windows-1251", {}};
    });
    auto status = fake_broker_client(broker).status();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "статус сервиса: HTTP 500 Internal Server Error нет сертификата");

    broker.server().set_handler([](const TestRequest&) { return TestResponse::text(500, "bad \xff byte"); });
    status = fake_broker_client(broker).status();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "статус сервиса: HTTP 500 Internal Server Error bad \uFFFD byte");
}

TEST(BrokerClientLogin, StartReadsTheOfferAndItsLifetime) {
    struct Case {
        std::string expires_in;
        std::uint64_t expected;
    };
    const Case cases[] = {{"30", 30}, {"0", 0}, {"-5", 600}, {"1.5", 600}, {R"("30")", 600}, {"null", 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires_in);
        FakeBroker broker;
        broker.device_start = TestResponse::json(
            200, R"({"device_code":"dev-9","verification_uri":"https://b/login","expires_in":)" + c.expires_in + "}");
        auto start = fake_broker_client(broker).device_start();
        ASSERT_TRUE(start) << start.error();
        EXPECT_EQ(*start, (DeviceStart{"dev-9", "https://b/login", c.expected}));
        EXPECT_EQ(broker.calls(), std::vector<std::string>{"POST /api/v1/device/start"});
    }
}

TEST(BrokerClientLogin, PollIsDoneOnlyForTheWordDone) {
    struct Case {
        std::string body;
        std::optional<BrokerLogin> done;
    };
    const Case cases[] = {
        {R"({"status":"DONE","access_token":"t"})", std::nullopt},
        {R"({"status":"pending"})", std::nullopt},
        {R"({"status":true})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"status":"done","access_token":"t","refresh_token":"","expires_in":60,)"
         R"("profile":{"title":"ООО Ромашка","accounts":[{"account_number":"1"},{"name":"x"},)"
         R"({"account_number":""},{"account_number":2}]}})",
         BrokerLogin{60, "t", "", "ООО Ромашка", {"1", ""}}},
        {R"({"status":"done","refresh_token":null,"expires_in":"60","profile":{"accounts":{}}})",
         BrokerLogin{std::nullopt, "", std::nullopt, "", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        FakeBroker broker;
        broker.device_polls = {TestResponse::json(200, c.body)};
        auto poll = fake_broker_client(broker).device_poll("dev-\"1\"");
        ASSERT_TRUE(poll) << poll.error();
        auto* done = std::get_if<DevicePoll::Done>(&poll->value);
        ASSERT_EQ(done != nullptr, c.done.has_value());
        if (done) {
            EXPECT_EQ(done->login, *c.done);
        }
        auto requests = broker.server().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, R"({"device_code":"dev-\"1\""})");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    }
}

TEST(BrokerClientAccounts, ReadsEntriesInServerOrder) {
    FakeBroker broker;
    broker.fixed["GET /api/v1/accounts"] = TestResponse::json(
        200, R"({"accounts":[)"
             R"({"account_number":"40702810000000000001","name":"Основной","open_date":" 2020-01-01 ","close_date":"  "},)"
             R"({"account_number":"40702810000000000002","name":""},)"
             R"({"account_number":"40702810000000000003","open_date":5},)"
             R"({"account_number":""},{"account_number":40702810000000000004},{"name":"без номера"}]})");
    auto accounts = fake_broker_client(broker).list_accounts(token());
    ASSERT_TRUE(accounts) << accounts.error();
    const std::vector<BankAccount> expected = {
        {"40702810000000000001", "Основной", "2020-01-01", std::nullopt},
        {"40702810000000000002", "", std::nullopt, std::nullopt},
        {"40702810000000000003", "40702810000000000003", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(*accounts, expected);

    for (const std::string body : {R"({"accounts":{}})", R"({})", R"([])"}) {
        SCOPED_TRACE(body);
        broker.fixed["GET /api/v1/accounts"] = TestResponse::json(200, body);
        auto none = fake_broker_client(broker).list_accounts(token());
        ASSERT_TRUE(none) << none.error();
        EXPECT_TRUE(none->empty());
    }
}
