#include "platform/loopback_listener.hpp"
#include "platform/socket.hpp"
#include "sber_test_env.hpp"
#include "support/tls_test_server.hpp" // closed_loopback_port

#include "support/expect_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string kPage = "<html><body style='font-family:sans-serif'><h3>Авторизация завершена</h3><p>Можно "
                          "вернуться в приложение quarrow и закрыть эту вкладку.</p></body></html>";
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 216\r\n"
                           "Connection: close\r\n\r\n" + kPage;

// A browser's connection to the listener (which may still be starting); none when none comes.
// Reads on it give up after a while, so a listener that never answers fails the test instead of
// holding it.
std::optional<TcpSocket> connect_to(std::uint16_t port) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (true) {
        if (auto socket = TcpSocket::connect("127.0.0.1", port)) {
            (void)socket->set_read_timeout(10s);
            return std::move(*socket);
        }
        if (std::chrono::steady_clock::now() > give_up)
            return std::nullopt;
        std::this_thread::yield();
    }
}

// Everything the listener sends until it closes.
std::string read_reply(TcpSocket& socket) {
    std::string reply;
    char buffer[4096];
    while (true) {
        auto got = socket.read_some(buffer);
        if (!got || *got == 0) return reply;
        reply.append(buffer, *got);
    }
}

// Sends the request in one write and reads the reply until the listener closes.
std::string browser_request(std::uint16_t port, std::string_view request) {
    auto socket = connect_to(port);
    if (!socket)
        return "no listener";
    (void)socket->write_all(request);
    return read_reply(*socket);
}

std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

struct ListenerRun {
    std::string reply;
    std::optional<std::string> result;
};

constexpr LoginPacing kQuick{.slice = 10ms, .deadline = 10s, .request_wait = 200ms};

ListenerRun run_listener(std::string_view request, const std::string& state = "s1") {
    const std::uint16_t port = closed_loopback_port();
    auto [sender, receiver] = make_channel<std::string>();
    std::thread listener([&, sender = std::move(sender)] { redirect_listener(port, state, sender, kQuick); });
    ListenerRun run{browser_request(port, request), std::nullopt};
    listener.join();
    run.result = receiver.try_recv();
    return run;
}

// A client of the fake bank whose redirect address points at a free loopback port.
struct LoginFixture {
    TestEnvironment environment;
    FakeSberBank bank;
    std::uint16_t port = closed_loopback_port();

    LoginFixture() {
        environment.trust_test_bank();
        environment.api_base = bank.base_url();
        bank.fixed["/ic/sso/api/v2/oauth/token"] =
            TestResponse::json(200, R"({"access_token":"acc","refresh_token":"ref","expires_in":60})");
    }
    SberClient client() {
        Settings settings;
        settings.redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/cb";
        auto built = SberClient::create(settings, std::nullopt, environment.seam());
        EXPECT_TRUE(built) << built.error();
        return std::move(*built);
    }
};

} // namespace

TEST(RedirectListener, AnswersThePageAndHandsOverOneText) {
    struct Case {
        std::string name;
        std::string request;
        std::string result; // exact, or the beginning when it ends with "…"
    };
    const Case cases[] = {
        {"code with the state sent", get("/cb?code=c1&state=s1"), "c1"},
        {"%2F decoded", get("/cb?state=s1&code=a%2Fb"), "a/b"},
        {"bank refused", get("/cb?error=access_denied&state=s1"), "банк вернул ошибку: access_denied"},
        {"error wins over a missing state", get("/cb?error="), "банк вернул ошибку: "},
        {"another state", get("/cb?code=c1&state=s2"), "в redirect …"},
        {"no state", get("/cb?code=c1"), "в redirect …"},
        {"empty code", get("/cb?code=&state=s1"), "в redirect не было параметра code"},
        {"no code", get("/cb?state=s1"), "в redirect не было параметра code"},
        {"request line without a target", "GET\r\n\r\n", "в redirect …"},
        {"bytes that are not UTF-8", get("/cb?state=s1&code=\xff"), "\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_listener(c.request);
        EXPECT_EQ(run.reply, kReply);
        ASSERT_TRUE(run.result);
        expect_text(*run.result, c.result);
    }
    EXPECT_EQ(kPage.size(), 216u);
}

TEST(RedirectListener, BusyPortIsReported) {
    auto taken = LoopbackListener::bind(0);
    ASSERT_TRUE(taken) << taken.error();
    auto [sender, receiver] = make_channel<std::string>();
    redirect_listener(taken->port(), "s1", sender);
    auto text = receiver.try_recv();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("не удалось слушать порт " + std::to_string(taken->port()) + " (")) << *text;
    EXPECT_TRUE(text->ends_with("). Порт должен совпадать с redirect_uri и быть свободным.")) << *text;
}

// Browsers open spare connections to the address they are about to load; one that stays silent
// or closes without a request must not keep the redirect from being read.
TEST(RedirectListener, ConnectionsWithoutARequestAreDroppedUnanswered) {
    const std::uint16_t port = closed_loopback_port();
    auto [sender, receiver] = make_channel<std::string>();
    std::thread listener([&, sender = std::move(sender)] { redirect_listener(port, "s1", sender, kQuick); });
    auto silent = connect_to(port);
    auto closed = connect_to(port);
    ASSERT_TRUE(silent && closed);
    closed->close();
    EXPECT_EQ(browser_request(port, get("/cb?code=c1&state=s1")), kReply);
    EXPECT_EQ(read_reply(*silent), ""); // closed by the listener, no page
    listener.join();
    EXPECT_EQ(receiver.try_recv(), "c1");
}

TEST(WaitForAuthCode, GivesUpAtTheDeadlineAndFreesThePort) {
    const std::uint16_t port = closed_loopback_port();
    auto code = wait_for_auth_code(port, "s1", {.slice = 10ms, .deadline = 100ms});
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), "тайм-аут ожидания авторизации (5 мин). Повторите попытку.");
    EXPECT_TRUE(LoopbackListener::bind(port));
}

TEST(LoginJob, ExchangesTheCodeOfTheRightRedirect) {
    LoginFixture f;
    auto receiver = spawn_login_job(f.client(), {.slice = 10ms, .deadline = 10s});
    auto opened = receiver.recv();
    ASSERT_TRUE(opened);
    auto* url = std::get_if<ApiEvent::OpenUrl>(&opened->value);
    ASSERT_NE(url, nullptr);
    auto state = url_query_param(url->url, "state");
    ASSERT_TRUE(state);
    EXPECT_EQ(browser_request(f.port, get("/cb?code=the%2Fcode&state=" + *state)), kReply);

    auto rest = drain(receiver);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(describe(rest[0]), "обмен кода на токены...");
    auto* done = std::get_if<ApiEvent::LoginDone>(&rest[1].value);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->access_token, "acc");
    EXPECT_EQ(done->refresh_token, "ref");
    auto requests = f.bank.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].param("code"), "the/code");
}

TEST(LoginJob, EndsWithOneError) {
    struct Case {
        std::string name;
        std::function<std::string(const std::string& state)> target; // empty: no redirect
        std::optional<TestResponse> token_answer;
        std::string error; // exact, or the beginning when it ends with "…"
        bool exchanged;
    };
    const Case cases[] = {
        {"another state", [](const std::string&) { return "/cb?code=c&state=forged"; }, std::nullopt,
         "в redirect …", false},
        {"bank refused", [](const std::string& s) { return "/cb?error=access_denied&state=" + s; }, std::nullopt,
         "банк вернул ошибку: access_denied", false},
        {"exchange refused", [](const std::string& s) { return "/cb?code=c&state=" + s; },
         TestResponse::json(401, R"({"error":"invalid_grant"})"),
         R"(обмен кода не удался: /oauth/token: HTTP 401 Unauthorized {"error":"invalid_grant"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginFixture f;
        if (c.token_answer) f.bank.fixed["/ic/sso/api/v2/oauth/token"] = *c.token_answer;
        auto receiver = spawn_login_job(f.client(), {.slice = 10ms, .deadline = 10s});
        auto opened = receiver.recv();
        ASSERT_TRUE(opened);
        auto state = url_query_param(std::get<ApiEvent::OpenUrl>(opened->value).url, "state").value_or("");
        EXPECT_EQ(browser_request(f.port, get(c.target(state))), kReply);
        auto rest = drain(receiver);
        ASSERT_FALSE(rest.empty());
        auto* error = std::get_if<ApiEvent::Error>(&rest.back().value);
        ASSERT_NE(error, nullptr) << describe(rest.back());
        expect_text(error->text, c.error);
        EXPECT_EQ(f.bank.server().requests().empty(), !c.exchanged);
    }
}

TEST(LoginJob, BusyPortEndsTheLoginAtOnce) {
    LoginFixture f;
    auto earlier = LoopbackListener::bind(f.port); // an earlier login still waiting there
    ASSERT_TRUE(earlier) << earlier.error();
    auto receiver = spawn_login_job(f.client(), {.slice = 10ms, .deadline = 10s});
    auto events = drain(receiver);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ApiEvent::OpenUrl>(events[0].value));
    auto* error = std::get_if<ApiEvent::Error>(&events[1].value);
    ASSERT_NE(error, nullptr) << describe(events[1]);
    EXPECT_TRUE(error->text.starts_with("не удалось слушать порт " + std::to_string(f.port) + " (")) << error->text;
}

TEST(LoginJob, SilentConnectionBeforeTheRedirectDoesNotHoldTheLogin) {
    LoginFixture f;
    auto receiver = spawn_login_job(f.client(), {.slice = 10ms, .deadline = 5s, .request_wait = 100ms});
    auto opened = receiver.recv();
    ASSERT_TRUE(opened);
    auto state = url_query_param(std::get<ApiEvent::OpenUrl>(opened->value).url, "state").value_or("");
    auto speculative = connect_to(f.port); // stays open and silent until the end
    ASSERT_TRUE(speculative);
    EXPECT_EQ(browser_request(f.port, get("/cb?code=c&state=" + state)), kReply);
    auto rest = drain(receiver);
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(std::holds_alternative<ApiEvent::LoginDone>(rest.back().value)) << describe(rest.back());
}

TEST(LoginJob, PortIsFreeForTheNextLoginHoweverTheLastEnded) {
    struct Case {
        std::string name;
        std::chrono::milliseconds deadline;
        std::function<std::string(const std::string& state)> target; // empty: no redirect comes
        std::string last_event;
    };
    const Case cases[] = {
        {"code received", 10s, [](const std::string& s) { return "/cb?code=c&state=" + s; }, "login done"},
        {"bank refused", 10s, [](const std::string& s) { return "/cb?error=access_denied&state=" + s; },
         "error банк вернул ошибку: access_denied"},
        {"timed out", 50ms, {}, "error тайм-аут ожидания авторизации (5 мин). Повторите попытку."},
    };
    auto login = [](LoginFixture& f, std::chrono::milliseconds deadline,
                    const std::function<std::string(const std::string&)>& target) {
        auto receiver = spawn_login_job(f.client(), {.slice = 10ms, .deadline = deadline});
        auto opened = receiver.recv();
        if (opened && target)
            (void)browser_request(
                f.port,
                get(target(
                    url_query_param(std::get<ApiEvent::OpenUrl>(opened->value).url, "state").value_or(""))));
        auto rest = drain(receiver);
        return rest.empty() ? std::string("no end") : describe(rest.back());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginFixture f;
        EXPECT_EQ(login(f, c.deadline, c.target), c.last_event);
        EXPECT_EQ(login(f, 10s, [](const std::string& s) { return "/cb?code=c&state=" + s; }), "login done");
    }
}

// The window drops its receiver when it closes or when the pasted address brought the code.
TEST(LoginJob, DroppedReceiverEndsTheLoginAndFreesThePort) {
    LoginFixture f;
    const SberClient client = f.client();
    auto [events, receiver] = make_channel<ApiEvent>();
    std::thread job([&, events = std::move(events)] { login_job(client, events, {.slice = 10ms, .deadline = 20s}); });
    EXPECT_TRUE(receiver.recv()); // the login page: the job waits for the redirect now
    { auto window_closed = std::move(receiver); }
    job.join();
    EXPECT_TRUE(LoopbackListener::bind(f.port));
}
