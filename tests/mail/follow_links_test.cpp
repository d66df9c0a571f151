/*
 * Checks how follow_links turns the links of a letter into filed statements, notes and an error.
 * Each test registers answers by path on a loopback server, passes full addresses to follow(),
 * then inspects the outcome, the collected notes and the requests the server saw. Routes, notes
 * and the output folder last for the whole test, so a later follow() in the same test builds on
 * what earlier ones left. The request log shows what was not asked for, which the outcome alone
 * cannot.
 */
#include "mail/links.hpp"
#include "mail/mail_fixtures.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TestResponse reply(int status, std::string body, std::string content_type, Headers headers = {}) {
    return {status, std::move(body), std::move(content_type), std::move(headers)};
}

// A web of pages and files served from one loopback server; unknown paths answer 404.
class FollowLinks : public ::testing::Test {
  protected:
    // The download bound is small here; the run's own is checked against its 64 MiB apart.
    static constexpr std::uint64_t kTestDownloadBound = 4096;
    // The handler captures this and reads m_routes for each request, so the fixture must stay
    // where it is while the server lives. value() throws if the client cannot be created, which
    // fails the test before its body runs.
    FollowLinks()
        : m_server([this](const TestRequest& request) { return answer(request); }, TestServer::Tls::None),
          m_http(HttpClient::create(link_client_options(kTestDownloadBound)).value()) {}

    std::string url(std::string_view path) const { return m_server.base_url() + std::string(path); }
    // Registering a path again replaces its answer, which the tests use to turn a file into a page
    // or to grow a file.
    void page(std::string path, std::string html) {
        m_routes[std::move(path)] = reply(200, std::move(html), "text/html");
    }
    void file(std::string path, std::string bytes, Headers headers = {}) {
        m_routes[std::move(path)] =
            reply(200, std::move(bytes), "application/octet-stream", std::move(headers));
    }
    void route(std::string path, TestResponse response) { m_routes[std::move(path)] = std::move(response); }

    // The error passed in stands for one left from before these links; tests compare it with the
    // outcome to see whether it was kept or replaced.
    LinkOutcome follow(const std::vector<std::string>& links,
                       std::optional<std::string> error = std::nullopt) {
        return follow_links(links, m_out.path(), "Сбербанк", push, m_http, std::move(error));
    }
    const TestServer& server() const { return m_server; }
    fs::path filed(std::string_view name) const { return m_out.path() / "2024-03-01" / utf8_to_path(name); }

    std::vector<std::string> notes;
    // Notes pile up over several follow() calls, so a test that counts them clears the vector
    // first.
    LineSink push = [this](std::string line) { notes.push_back(std::move(line)); };

  private:
    // Looks up the path without its query, so the route "/get" also answers "/get?id=1&fmt=1c".
    TestResponse answer(const TestRequest& request) {
        auto found = m_routes.find(request.path);
        if (found == m_routes.end())
            return reply(404, "нет такой страницы", "text/plain");
        return found->second;
    }

    // Member order matters: m_routes is built before m_server, whose handler reads it, and
    // destroyed after it.
    TempDir m_out;
    std::map<std::string, TestResponse> m_routes;
    TestServer m_server;
    HttpClient m_http;
};

const std::string kStatement = statement_fixture();

} // namespace

TEST_F(FollowLinks, FilesADownloadUnderItsDispositionName) {
    file("/d/1", kStatement,
         {{"Content-Disposition",
           "attachment; filename*=UTF-8''%D0%B2%D1%8B%D0%BF%D0%B8%D1%81%D0%BA%D0%B0.csv"}});
    auto outcome = follow({url("/d/1")});
    // The path "/d/1" has no extension, so the .csv can only come from the Content-Disposition
    // header. The front of the name is the bank name that follow() passes in.
    EXPECT_EQ(outcome.files, std::vector{filed("Сбербанк_40702810900000000001.csv")});
    EXPECT_EQ(outcome.error, std::nullopt);
    ASSERT_FALSE(server().requests().empty());
    EXPECT_EQ(server().requests().front().header("User-Agent"), "quarrow/0.1");
}

TEST_F(FollowLinks, ForwardPagesAreFollowedUpToFourRequests) {
    // The address stands in an HTML attribute with "&amp;", and the request and the note must both
    // show a plain "&".
    page("/meta", R"(<meta http-equiv="refresh" content="0; URL=)" + url("/get?id=1&amp;fmt=1c") + R"(">)");
    file("/get", kStatement);
    auto outcome = follow({url("/meta")});
    EXPECT_EQ(outcome.files.size(), 1u);
    ASSERT_FALSE(server().requests().empty());
    EXPECT_EQ(server().requests().back().target, "/get?id=1&fmt=1c");
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), "  письмо-ссылка ведёт на " + url("/get?id=1&fmt=1c"));

    // Three pages, then the file at the fourth request: filed.
    notes.clear();
    for (int i = 1; i <= 3; ++i)
        page("/hop" + std::to_string(i),
             "<script>location.href='" + url("/hop" + std::to_string(i + 1)) + "';");
    file("/hop4", kStatement);
    EXPECT_EQ(follow({url("/hop1")}).files.size(), 1u);

    // Four pages in a row: four notes, then the link gives up and the next one is tried.
    notes.clear();
    // "/hop4" changes from a file to a page, so hop1 to hop4 use up all four requests. The 404 of
    // the next link then replaces the error about too many forwards, which is why hop1 is followed
    // once more alone.
    page("/hop4", "<script>location.href='" + url("/hop5") + "';");
    file("/hop5", kStatement);
    outcome = follow({url("/hop1"), url("/missing")});
    EXPECT_TRUE(outcome.files.empty());
    EXPECT_EQ(outcome.error, "HTTP 404 Not Found");
    EXPECT_EQ(notes.size(), 4u);
    outcome = follow({url("/hop1")});
    EXPECT_EQ(outcome.error, "слишком много перенаправлений");
    ASSERT_FALSE(server().requests().empty());
    // "/hop4" as the last request proves that the fifth page was never fetched.
    EXPECT_EQ(server().requests().back().path, "/hop4");
}

TEST_F(FollowLinks, AFailedLinkLeavesItsErrorWhenALaterOneFiles) {
    file("/statement.txt", kStatement);
    // The 404 replaces the older error and stays although the second link files a statement.
    // "/never" has no route and would appear as the last request if it were tried.
    auto outcome = follow({url("/missing"), url("/statement.txt"), url("/never")}, "старая ошибка");
    EXPECT_EQ(outcome.error, "HTTP 404 Not Found");
    EXPECT_EQ(outcome.files.size(), 1u);
    ASSERT_FALSE(server().requests().empty());
    EXPECT_EQ(server().requests().back().path, "/statement.txt"); // nothing after the first statement
}

TEST_F(FollowLinks, PagesAndFilesWithoutStatementsOnlyLeaveNotes) {
    page("/plain", "<p>Выписка готова, войдите в интернет-банк</p>");
    // Declared as a binary download, yet it gets the note for pages, so the leading "<" of the
    // body counts here and not the content type.
    route("/angle", reply(200, "<html>no forward</html>", "application/octet-stream"));
    // A forward without a host is not followed: a request for "/next" would meet a 404 and replace
    // the error "было".
    page("/relative", R"(<meta http-equiv="refresh" content="0; URL=/next">)");
    file("/report.pdf", "%PDF-1.4");
    auto outcome =
        follow({url("/plain"), url("/angle"), url("/relative"), url("/report.pdf")}, std::string("было"));
    EXPECT_TRUE(outcome.files.empty());
    EXPECT_EQ(outcome.error, "было");
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "  ссылка не выписка: " + url("/plain"),
                         "  ссылка не выписка: " + url("/angle"),
                         "  ссылка не выписка: " + url("/relative"),
                         "  по ссылке не 1C-выписка: " + url("/report.pdf"),
                     }));
}

TEST_F(FollowLinks, RequestFailuresNameTheCause) {
    struct Case {
        std::string name;
        TestResponse response;
        std::string error_prefix;
    };
    const Case cases[] = {
        {"teapot", reply(418, "", "text/plain"), "HTTP 418 I'm a teapot"},
        {"unknown status", reply(499, "", "text/plain"), "HTTP 499 <unknown status code>"},
        // Only http and https are followed, even behind a redirect.
        {"file redirect", reply(302, "", "text/plain", {{"Location", "file:///etc/passwd"}}),
         "запрос не удался: "},
        {"damaged archive", reply(200, "PK\x03\x04 broken", "application/zip"), "не удалось "},
    };
    // The same path is registered anew for each case. Only the start of the error is compared, as
    // its tail may come from a library.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        route("/x", c.response);
        auto outcome = follow({url("/x")});
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->starts_with(c.error_prefix)) << *outcome.error;
    }
    auto outcome = follow({unreachable_base_url() + "/x"});
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->starts_with("запрос не удался: ")) << *outcome.error;
}

TEST_F(FollowLinks, HttpRedirectsAreFollowedByTheClient) {
    // A relative Location is resolved by the HTTP client, unlike the relative forward inside a
    // page.
    route("/short", reply(302, "", "text/plain", {{"Location", "/files/st.txt"}}));
    file("/files/st.txt", kStatement);
    EXPECT_EQ(follow({url("/short")}).files.size(), 1u);
    // The redirect points at itself, so the client has to give up by itself, and the error is that
    // of a failed request rather than the one for too many page forwards.
    route("/loop", reply(302, "", "text/plain", {{"Location", "/loop"}}));
    auto outcome = follow({url("/loop")});
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->starts_with("запрос не удался: ")) << *outcome.error;
}

TEST_F(FollowLinks, DownloadsAreBoundedInMemory) {
    EXPECT_EQ(link_client_options().max_body_bytes, kMaxDownloadBytes);
    EXPECT_EQ(kMaxDownloadBytes, 64u * 1024 * 1024);
    // A body of exactly 4096 bytes is still downloaded and judged, leaving a note and no error.
    // One more byte, 4097, makes the request itself fail. file() took a copy, so the string can be
    // extended below.
    std::string at_bound(kTestDownloadBound, 'x');
    file("/big", at_bound);
    auto outcome = follow({url("/big")});
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(notes, std::vector<std::string>{"  по ссылке не 1C-выписка: " + url("/big")});

    at_bound.push_back('x');
    file("/big", std::move(at_bound));
    outcome = follow({url("/big")});
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->starts_with("запрос не удался: ")) << *outcome.error;
}
