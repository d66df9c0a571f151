#include "sber_test_env.hpp"

#include "support/expect_text.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

TestServer::Handler echo_json_ok() {
    return [](const TestRequest&) { return TestResponse::json(200, R"({"access_token":"stolen"})"); };
}

const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

} // namespace

TEST(UrlQueryParam, ReadsTheFirstMatchingPiece) {
    struct Case {
        std::string url;
        std::string key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"http://127.0.0.1:28016/cb?code=abc&state=s1", "code", "abc"},
        {"/cb?code=first&code=second", "code", "first"},
        {"/cb?Code=upper&code=lower", "code", "lower"},
        {"/cb?flag&code=x", "flag", std::nullopt},
        {"/cb?&&code=x", "code", "x"},
        {"/cb?code=", "code", ""},
        {"/cb?code=a=b=c", "code", "a=b=c"},
        {"/cb?code=a%2Fb%2fc", "code", "a/b/c"},
        {"/cb?code=%D0%BA%D0%BE%D0%B4", "code", "код"},
        {"/cb?code=50%25+x%zz%4", "code", "50%+x%zz%4"},
        {"/cb?code=%FF%FE", "code", "%FF%FE"}, // not UTF-8 once decoded: as written
        {"/cb?state=s#fragment", "state", "s#fragment"},
        {"/cb?code=1?state=2", "state", std::nullopt},
        {"/cb?a=1?code=2", "code", std::nullopt},
        {"/cb#?code=1", "code", "1"},
        {"no query at all", "code", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_query_param(c.url, c.key), c.value);
    }
}

TEST(ParsePastedRedirect, TakesTheCodeOrSaysWhy) {
    struct Case {
        std::string text;
        std::optional<std::string> expected_state;
        std::expected<std::string, std::string> result;
    };
    const Case cases[] = {
        {" \t\n", std::nullopt, std::unexpected(std::string("вставьте адрес из браузера"))},
        {"https://localhost:28016/?code=c1&state=s1\n", "s1", "c1"},
        {"https://localhost:28016/?code=c1", std::nullopt, "c1"},
        {"https://localhost:28016/?error=invalid_scope&state=s1", "s1",
         std::unexpected(std::string("банк вернул ошибку: invalid_scope "))},
        {"https://localhost:28016/?error=access_denied&error_description=user%20said%20no", std::nullopt,
         std::unexpected(std::string("банк вернул ошибку: access_denied user said no"))},
        {"https://localhost:28016/?code=c1&state=s1#frag", "s1#frag", "c1"},
        {"https://localhost:28016/?code=&state=s1", "s1", std::unexpected(std::string("в адресе нет параметра code"))},
        {"https://localhost:28016/?state=s1", std::nullopt, std::unexpected(std::string("в адресе нет параметра code"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_pasted_redirect(c.text, c.expected_state), c.result);
    }
}

TEST(ParsePastedRedirect, RefusesAnotherLoginsState) {
    for (const std::string text : {"https://localhost:28016/?code=c1&state=s2", "https://localhost:28016/?code=c1"}) {
        SCOPED_TRACE(text);
        auto code = parse_pasted_redirect(text, "s1");
        ASSERT_FALSE(code);
        EXPECT_TRUE(code.error().starts_with("в адресе")) << code.error();
    }
}

TEST(RedirectPort, ReadsThePortOrTakesTheDefault) {
    struct Case {
        std::string uri;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"http://localhost:28016/cb", 28016}, {"http://127.0.0.1:9000", 9000},
        {"https://localhost/cb", 28016},      {"localhost", 28016},
        {"http://localhost:65535/", 65535},   {"http://localhost:65536/", 28016},
        {"http://localhost:/cb", 28016},      {"http://localhost:80x/", 28016},
        {"http://localhost:+9000/", 28016},   {"http://[::1]:8080/a:b", 28016},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(redirect_port(c.uri), c.port);
    }
}

TEST(AuthorizeUrl, HoldsTheParametersInOrderAndNoSecret) {
    TestEnvironment environment;
    Settings settings;
    settings.auth_url = "https://sso.example:9443/";
    settings.scope = "openid GET_STATEMENT_ACCOUNT";
    settings.redirect_uri = "http://localhost:28016/cb?x=1";
    settings.profiles[0].client_id = "id/ü";
    settings.profiles[0].client_secret = "very-secret";
    auto client = SberClient::create(settings, std::nullopt, environment.seam());
    ASSERT_TRUE(client) << client.error();

    auto first = client->authorize_url();
    const std::regex form("https://sso\\.example:9443//ic/sso/api/v2/oauth/authorize\\?prompt=login&response_type=code"
                          "&client_id=id%2F%C3%BC&scope=openid%20GET_STATEMENT_ACCOUNT"
                          "&redirect_uri=http%3A%2F%2Flocalhost%3A28016%2Fcb%3Fx%3D1&nonce=(" +
                          kUuid + ")&state=(" + kUuid + ")");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(first.url, parts, form)) << first.url;
    EXPECT_EQ(parts[2].str(), first.state);
    EXPECT_NE(parts[1].str(), parts[2].str());
    EXPECT_EQ(first.url.find("very-secret"), std::string::npos);

    auto second = client->authorize_url();
    EXPECT_NE(second.state, first.state);
}

TEST(ParseTokenAnswer, ReadsStrictly) {
    struct Case {
        std::string body;
        std::optional<Resp> answer; // nullopt: unreadable
    };
    const Case cases[] = {
        {R"({"access_token":"a"})", Resp{"a", std::nullopt, std::nullopt}},
        {R"({"access_token":"a","refresh_token":null,"expires_in":null,"token_type":"Bearer"})",
         Resp{"a", std::nullopt, std::nullopt}},
        {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", Resp{"a", "r", 3600}},
        {R"({"access_token":"a","expires_in":"3600"})", std::nullopt},
        {R"({"access_token":"a","expires_in":-1})", std::nullopt},
        {R"({"access_token":"a","access_token":"b"})", std::nullopt},
        {R"({"access_token":"a","x":1,"x":2})", std::nullopt},
        {R"({"token_type":"Bearer","access_token":"a","token_type":"bearer"})", std::nullopt},
        {R"({"refresh_token":"r"})", std::nullopt},
        {R"({"access_token":null})", std::nullopt},
        {R"(["access_token"])", std::nullopt},
        {R"({"access_token":"a"} x)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto answer = parse_token_answer(c.body);
        ASSERT_EQ(answer.has_value(), c.answer.has_value()) << (answer ? "" : answer.error());
        if (answer) {
            EXPECT_EQ(answer->access_token, c.answer->access_token);
            EXPECT_EQ(answer->refresh_token, c.answer->refresh_token);
            EXPECT_EQ(answer->expires_in, c.answer->expires_in);
        } else {
            EXPECT_FALSE(answer.error().empty());
        }
    }
}

TEST(ExchangeCode, PostsTheFormToTheApiHost) {
    TestEnvironment environment;
    environment.trust_test_bank();
    FakeSberBank bank;
    bank.fixed["/ic/sso/api/v2/oauth/token"] = TestResponse::json(200, R"({"access_token":"acc","expires_in":600})");
    environment.api_base = bank.base_url() + "//";
    Settings settings;
    settings.auth_url = unreachable_base_url(); // never asked
    settings.redirect_uri = "http://localhost:28016/cb";
    settings.scope = "openid FILES";
    settings.token_path = "/not/used";
    settings.profiles[0].client_id = "42";
    settings.profiles[0].client_secret = "s&cret";
    auto client = SberClient::create(settings, std::nullopt, environment.seam());
    ASSERT_TRUE(client) << client.error();

    auto answer = client->exchange_code("a/b c");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->access_token, "acc");
    EXPECT_EQ(answer->refresh_token, std::nullopt);
    EXPECT_EQ(answer->expires_in, 600u);

    auto requests = bank.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/ic/sso/api/v2/oauth/token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].body, "grant_type=authorization_code&code=a%2Fb+c&redirect_uri=http%3A%2F%2Flocalhost%3A28016"
                                "%2Fcb&scope=openid+FILES&client_id=42&client_secret=s%26cret");
}

TEST(ExchangeCode, RefusedAnswers) {
    struct Case {
        std::string name;
        TestResponse answer;
        std::string error; // exact, or the beginning when it ends with "…"
    };
    const Case cases[] = {
        {"401", TestResponse::json(401, R"({"error":"invalid_grant"})"),
         R"(/oauth/token: HTTP 401 Unauthorized {"error":"invalid_grant"})"},
        {"expires_in as text", TestResponse::json(200, R"({"access_token":"a","expires_in":"600"})"),
         "ответ токенов: …"},
        {"not JSON", TestResponse::text(200, "<html>"), "ответ токенов: …"},
        {"refusal in windows-1251",
         TestResponse{400, to_windows_1251("неверный код"), "text/plain; charset=windows-1251", {}},
         "/oauth/token: HTTP 400 Bad Request неверный код"},
        {"refusal with bytes that are not UTF-8", TestResponse::text(400, "bad \xff"),
         "/oauth/token: HTTP 400 Bad Request bad \uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment environment;
        environment.trust_test_bank();
        FakeSberBank bank;
        bank.fixed["/ic/sso/api/v2/oauth/token"] = c.answer;
        environment.api_base = bank.base_url();
        auto client = SberClient::create(Settings{}, std::nullopt, environment.seam());
        ASSERT_TRUE(client) << client.error();
        auto answer = client->exchange_code("code");
        ASSERT_FALSE(answer);
        expect_text(answer.error(), c.error);
    }

    TestEnvironment environment; // nothing listens at its API address
    auto client = SberClient::create(Settings{}, std::nullopt, environment.seam());
    ASSERT_TRUE(client) << client.error();
    auto answer = client->exchange_code("code");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("HTTP /oauth/token: ")) << answer.error();
}

// The form holds the client secret and the code: it goes to the bank's token address only.
TEST(ExchangeCode, RedirectIsRefusedAndTheFormGoesNowhereElse) {
    TestServer other_host(echo_json_ok(), TestServer::Tls::Mutual);
    TestServer plain(echo_json_ok(), TestServer::Tls::None);
    struct Case {
        int status;
        std::string location;
        std::string error;
    };
    const Case cases[] = {
        {307, other_host.base_url() + "/token", "/oauth/token: HTTP 307 Temporary Redirect "},
        {308, other_host.base_url() + "/token", "/oauth/token: HTTP 308 Permanent Redirect "},
        {307, plain.base_url() + "/token", "/oauth/token: HTTP 307 Temporary Redirect "},
        {302, "/ic/sso/api/v2/oauth/token2", "/oauth/token: HTTP 302 Found "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        TestEnvironment environment;
        environment.trust_test_bank();
        FakeSberBank bank;
        bank.fixed["/ic/sso/api/v2/oauth/token"] =
            TestResponse{c.status, "", "text/plain", {{"Location", c.location}}};
        environment.api_base = bank.base_url();
        Settings settings;
        settings.profiles[0].client_secret = "secret";
        auto client = SberClient::create(settings, std::nullopt, environment.seam());
        ASSERT_TRUE(client) << client.error();
        auto answer = client->exchange_code("code");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(bank.server().requests().size(), 1u);
    }
    EXPECT_TRUE(other_host.requests().empty());
    EXPECT_TRUE(plain.requests().empty());
}
