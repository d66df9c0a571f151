#include "platform/http_client.hpp"
#include "support/test_server.hpp"
#include "support/tls_test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TestResponse echo_ok(const TestRequest&) { return {200, "ok", "text/plain", {}}; }

HttpClientOptions trusting_test_ca(std::optional<ClientIdentity> identity = std::nullopt) {
    HttpClientOptions options;
    auto root = pem_certificate(test_cert_bytes("ca.pem"));
    EXPECT_TRUE(root) << root.error();
    options.extra_roots = {*root};
    options.identity = std::move(identity);
    return options;
}

HttpClient make_client(HttpClientOptions options) {
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
}

ClientIdentity identity(std::string_view file, std::string password) {
    return {test_cert_bytes(file), std::move(password)};
}

} // namespace

TEST(HttpClientTls, ClientIdentityDecidesWhetherTheBankAnswers) {
    TestServer bank(echo_ok);
    struct Case {
        std::string_view name;
        std::optional<ClientIdentity> identity;
        bool answered;
    };
    const Case cases[] = {
        {"modern archive", identity("client.p12", test_p12_password()), true},
        {"legacy RC2 archive", identity("client-legacy.p12", test_p12_password()), true},
        {"archive without password", identity("client-nopass.p12", ""), true},
        {"no identity", std::nullopt, false},
        {"identity of an untrusted CA", identity("other-client.p12", test_p12_password()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = make_client(trusting_test_ca(c.identity));
        auto response = client.send(http_get(bank.base_url() + "/ping"));
        EXPECT_EQ(response.has_value(), c.answered) << (response ? "" : response.error());
        if (response) { EXPECT_EQ(response->body, "ok"); }
        if (!response) { EXPECT_FALSE(response.error().empty()); }
    }
}

TEST(HttpClientTls, ServerOfAnUnknownCaIsRefusedWithoutExtraRoots) {
    TestServer server(echo_ok, TestServer::Tls::ServerOnly);
    auto plain = make_client({});
    auto refused = plain.send(http_get(server.base_url() + "/"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
    auto trusting = make_client(trusting_test_ca());
    auto accepted = trusting.send(http_get(server.base_url() + "/"));
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->status, 200);
}

TEST(HttpClientTls, Pkcs12CheckNamesTheCause) {
    struct Case {
        std::string_view name;
        std::string archive;
        std::string password;
        bool opens;
    };
    const Case cases[] = {
        {"right password", test_cert_bytes("client.p12"), test_p12_password(), true},
        {"legacy RC2 archive", test_cert_bytes("client-legacy.p12"), test_p12_password(), true},
        {"empty password", test_cert_bytes("client-nopass.p12"), "", true},
        {"wrong password", test_cert_bytes("client.p12"), "wrong", false},
        {"not an archive", "not a pkcs12 file", "", false},
        {"PEM certificate", test_cert_bytes("client.pem"), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = check_pkcs12(c.archive, c.password);
        EXPECT_EQ(result.has_value(), c.opens);
        if (!result) { EXPECT_FALSE(result.error().empty()); }
    }
    auto wrong = check_pkcs12(test_cert_bytes("client.p12"), "wrong");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("mac verify"), std::string::npos) << wrong.error();
}

TEST(HttpClientTls, CertificateDecoding) {
    auto bundle = pem_bundle_certificates(test_cert_bytes("bundle3.pem"));
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ(bundle->size(), 3u);
    auto first = pem_certificate(test_cert_bytes("bundle3.pem"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, bundle->front());
    auto der = der_certificate(test_cert_bytes("ca.der"));
    ASSERT_TRUE(der) << der.error();
    EXPECT_EQ(*der, bundle->front()); // bundle3 begins with the test CA

    std::string damaged = test_cert_bytes("ca.pem");
    damaged.replace(damaged.find("MII") + 40, 8, "!!!!!!!!");
    EXPECT_FALSE(pem_bundle_certificates(damaged));
    EXPECT_FALSE(pem_bundle_certificates(test_cert_bytes("ca.pem") + damaged));
    EXPECT_FALSE(pem_bundle_certificates("no certificates here"));
    EXPECT_FALSE(pem_certificate(damaged));
    EXPECT_FALSE(der_certificate(test_cert_bytes("ca.pem")));
    EXPECT_FALSE(der_certificate(std::string("\x30\x03\x02\x01", 4)));
}

TEST(HttpClientRequests, SendsQueryFormJsonAndHeadersAsGiven) {
    TestServer server(echo_ok, TestServer::Tls::None);
    auto client = make_client({});
    ASSERT_TRUE(client.send(http_get(server.base_url() + "/a?x=1", {{"q", "a b&c/д"}, {"e", ""}},
                                     {{"Authorization", "Bearer t"}})));
    ASSERT_TRUE(client.send(http_post_form(server.base_url() + "/form", {{"grant_type", "code"}, {"s", "a+b =&"}})));
    ASSERT_TRUE(client.send(http_post_json(server.base_url() + "/json", R"({"k":1})")));
    ASSERT_TRUE(client.send(http_post_empty(server.base_url() + "/empty")));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/a?x=1&q=a+b%26c%2F%D0%B4&e=");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
    EXPECT_EQ(seen[0].header("User-Agent"), std::nullopt);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, "grant_type=code&s=a%2Bb+%3D%26");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[2].body, R"({"k":1})");
    EXPECT_EQ(seen[2].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[3].body, "");
    EXPECT_EQ(seen[3].header("Content-Type"), std::nullopt);
    EXPECT_EQ(seen[3].header("Content-Length"), "0");
}

TEST(HttpClientRequests, UserAgentOnlyWhenAsked) {
    TestServer server(echo_ok, TestServer::Tls::None);
    HttpClientOptions options;
    options.user_agent = "quarrow/0.1";
    ASSERT_TRUE(make_client(options).send(http_get(server.base_url() + "/")));
    EXPECT_EQ(server.requests().at(0).header("User-Agent"), "quarrow/0.1");
}

TEST(HttpClientRequests, RefusesHeaderThatWouldSplitTheRequest) {
    TestServer server(echo_ok, TestServer::Tls::None);
    auto client = make_client({});
    for (const std::string& value : {std::string("a\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("a\x7f")}) {
        auto response = client.send(http_get(server.base_url() + "/", {}, {{"Authorization", value}}));
        EXPECT_FALSE(response);
    }
    EXPECT_FALSE(client.send(http_get(server.base_url() + "/", {}, {{"Bad Name", "v"}})));
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientResponses, StatusHeadersAndBodyOfAnyAnswer) {
    TestServer server(
        [](const TestRequest&) {
            return TestResponse{404, "нет", "text/plain; charset=utf-8",
                                {{"Content-Disposition", "attachment; filename=\"a.txt\""}}};
        },
        TestServer::Tls::None);
    auto response = make_client({}).send(http_get(server.base_url() + "/x"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, "нет");
    EXPECT_EQ(response->header("content-disposition"), "attachment; filename=\"a.txt\"");
    EXPECT_EQ(response->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response->effective_url, server.base_url() + "/x");
}

TEST(HttpClientResponses, BodyBoundIsExactAndHoldsWithoutContentLength) {
    std::string body(1000, 'x');
    TestServer server([&](const TestRequest&) { return TestResponse{200, body, "text/plain", {}}; },
                      TestServer::Tls::None);
    for (std::uint64_t bound : {1000u, 999u}) {
        SCOPED_TRACE(bound);
        HttpClientOptions options;
        options.max_body_bytes = bound;
        auto response = make_client(options).send(http_get(server.base_url() + "/"));
        EXPECT_EQ(response.has_value(), bound == 1000u);
        if (!response) { EXPECT_EQ(response.error(), "ответ больше 999 байт"); }
    }
}

TEST(HttpClientResponses, RedirectsFollowedOnlyWhenAskedAndOnlyToTheWeb) {
    TestServer server(
        [](const TestRequest& request) {
            if (request.path == "/loop") return TestResponse{302, "", "text/plain", {{"Location", "/loop"}}};
            if (request.path == "/file") return TestResponse{302, "", "text/plain", {{"Location", "file:///etc/passwd"}}};
            if (request.path == "/start") return TestResponse{302, "", "text/plain", {{"Location", "/end"}}};
            return TestResponse{200, "end", "text/plain", {}};
        },
        TestServer::Tls::None);
    auto plain = make_client({});
    auto kept = plain.send(http_get(server.base_url() + "/start"));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->status, 302);
    EXPECT_EQ(kept->header("Location"), "/end");

    HttpClientOptions options;
    options.max_redirects = 3;
    auto following = make_client(options);
    auto followed = following.send(http_get(server.base_url() + "/start"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "end");
    EXPECT_EQ(followed->effective_url, server.base_url() + "/end");
    EXPECT_EQ(followed->header("Location"), std::nullopt); // headers of the final answer only
    EXPECT_FALSE(following.send(http_get(server.base_url() + "/loop")));
    EXPECT_FALSE(following.send(http_get(server.base_url() + "/file")));
    EXPECT_FALSE(following.send(http_get("file:///etc/passwd")));
}

// A 307 or 308 would make libcurl send the form again, client secret included, wherever the
// answer points.
TEST(HttpClientResponses, RequestWithABodyFollowsNoRedirect) {
    TestServer elsewhere(echo_ok, TestServer::Tls::None);
    TestServer server(echo_ok, TestServer::Tls::None);
    HttpClientOptions options;
    options.max_redirects = 10;
    auto client = make_client(options);
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server.set_handler([&](const TestRequest&) {
            return TestResponse{status, "", "text/plain", {{"Location", elsewhere.base_url() + "/token"}}};
        });
        auto response = client.send(http_post_form(server.base_url() + "/token", {{"client_secret", "s"}}));
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, status);
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpClientResponses, HttpsOnlyRedirectsRefuseAnotherScheme) {
    TestServer plain(echo_ok, TestServer::Tls::None);
    TestServer server(
        [&](const TestRequest& request) {
            if (request.path == "/to-http")
                return TestResponse{302, "", "text/plain", {{"Location", plain.base_url() + "/x"}}};
            if (request.path == "/to-https")
                return TestResponse{302, "", "text/plain", {{"Location", "/end"}}};
            return TestResponse{200, "end", "text/plain", {}};
        },
        TestServer::Tls::ServerOnly);
    HttpClientOptions options = trusting_test_ca();
    options.max_redirects = 3;
    options.https_redirects_only = true;
    auto client = make_client(options);
    auto followed = client.send(http_get(server.base_url() + "/to-https"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->body, "end");
    auto refused = client.send(http_get(server.base_url() + "/to-http"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "перенаправление на http:// не разрешено, только на https://");
    EXPECT_TRUE(plain.requests().empty());
}

// libcurl 7.88 remembered the last header of a handle's previous answer; a next answer on the
// same connection whose first header line is folded (begins with a blank) was appended to that
// freed header. A hostile server could corrupt the heap this way.
TEST(HttpClientResponses, FoldedHeaderAfterAnEarlierAnswerIsRefusedWithoutTouchingFreedMemory) {
    auto read_request = [](TlsPeer& peer) {
        while (auto line = peer.read_line())
            if (*line == "\r\n") return true;
        return false;
    };
    TlsTestServer server([&](TlsPeer& peer) {
        if (!read_request(peer)) return;
        peer.send("HTTP/1.1 200 OK\r\nX-First: one\r\nContent-Length: 2\r\n\r\nok");
        if (!read_request(peer)) return;
        peer.send("HTTP/1.1 200 OK\r\n folded: two\r\nContent-Length: 2\r\n\r\nok");
        peer.wait_for_close();
    });
    auto client = make_client(trusting_test_ca());
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto first = client.send(http_get(url));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->header("X-First"), "one");
    auto second = client.send(http_get(url));
    EXPECT_FALSE(second);
}

TEST(HttpClientResponses, TimeOutCoversTheWholeRequest) {
    TestServer server(
        [](const TestRequest&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return TestResponse{};
        },
        TestServer::Tls::None);
    HttpClientOptions options;
    options.timeout = std::chrono::milliseconds(50);
    auto response = make_client(options).send(http_get(server.base_url() + "/"));
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
}

TEST(HttpClientResponses, UnreachableServerIsAnErrorText) {
    auto response = make_client({}).send(http_get(unreachable_base_url() + "/"));
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().empty());
}

TEST(HttpClientConnections, RequestsOfOneThreadShareOneHandshake) {
    TestServer bank(echo_ok);
    auto client = make_client(trusting_test_ca(identity("client.p12", test_p12_password())));
    for (int i = 0; i < 5; ++i) {
        auto response = client.send(http_get(bank.base_url() + "/n"));
        ASSERT_TRUE(response) << response.error();
    }
    auto copy = client;
    ASSERT_TRUE(copy.send(http_get(bank.base_url() + "/n")));
    EXPECT_EQ(bank.tls_handshakes(), 1u);
}

TEST(HttpClientConnections, CopiesWorkFromSeveralThreadsAtOnce) {
    TestServer bank(echo_ok);
    auto client = make_client(trusting_test_ca(identity("client.p12", test_p12_password())));
    std::atomic<int> answered = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([copy = client, &bank, &answered] {
            for (int i = 0; i < 10; ++i)
                if (auto r = copy.send(http_get(bank.base_url() + "/n")); r && r->status == 200) ++answered;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, 40);
    EXPECT_LE(bank.tls_handshakes(), 4u);
}

TEST(HttpText, StatusTexts) {
    struct Case {
        std::uint16_t status;
        std::string_view text;
    };
    const Case cases[] = {{404, "404 Not Found"},   {400, "400 Bad Request"},
                          {401, "401 Unauthorized"}, {495, "495 <unknown status code>"},
                          {200, "200 OK"},           {599, "599 <unknown status code>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(http_status_text(c.status), c.text);
    }
}

TEST(HttpText, FormEncoding) {
    EXPECT_EQ(form_urlencode("aZ09*-._ ~+/?&=%"), "aZ09*-._+%7E%2B%2F%3F%26%3D%25");
    EXPECT_EQ(form_urlencode("счёт"), "%D1%81%D1%87%D1%91%D1%82");
    EXPECT_EQ(url_with_query("https://h/p", {{"a", "1"}, {"b", "2"}}), "https://h/p?a=1&b=2");
    EXPECT_EQ(url_with_query("https://h/p?x", {{"a", "1"}}), "https://h/p?x&a=1");
    EXPECT_EQ(url_with_query("https://h/p", {}), "https://h/p");
}
