/*
 * Runs download_statement against a fake bank and compares the result, the events it sent and the
 * requests the bank received. The flow under test is an order that returns a task number, polls
 * until an answer carries a link, the fetch of that link, and the filing under a folder named
 * after the date. A test changes one step through the fields of BankFixture's bank, then calls
 * download(), which builds a fresh client and collects the events once the work is over. The last
 * test needs no bank and covers the lookup of statements already on disk.
 */
#include "sber_test_env.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const std::string kAccount = "40702810000000000001";
const std::string kDate = "2024-01-05";

struct Download {
    std::expected<std::vector<fs::path>, std::string> result;
    std::vector<std::string> events;
};

// The fake bank, a client that trusts it and an output folder.
struct BankFixture {
    FakeSberBank bank;
    TestEnvironment environment;
    fs::path out;

    BankFixture() {
        environment.api_base = bank.base_url();
        environment.trust_test_bank();
        // Only named here, not created, so a test can tell from its absence that nothing was
        // stored.
        out = environment.app.path() / "out";
    }

    Download download(std::string token = "tok", std::string account = kAccount) {
        // Built anew on each call, so changes a test makes to the environment after constructing
        // the fixture still count.
        auto client = SberClient::create(settings_with_token(std::move(token)), std::nullopt, environment.seam());
        EXPECT_TRUE(client) << client.error();
        auto [sender, receiver] = make_channel<ApiEvent>();
        // The download runs to its end before the first event is read, so the channel has to hold
        // them all. The block that follows moves the sender into a variable that dies at once;
        // without it drain() would never see the end of the channel.
        Download done{client->download_statement(sender, account, kDate, out), {}};
        { auto closing = std::move(sender); }
        done.events = describe_all(drain(receiver));
        return done;
    }

    std::size_t polls() const {
        std::size_t count = 0;
        // The pattern leaves out the API version, so polls of both versions count. The comparison
        // adds 0 or 1.
        for (const auto& path : bank.paths()) count += path.find("/tasks-for-download/") != std::string::npos;
        return count;
    }
};

} // namespace

TEST(StatementDownload, OrdersPollsDownloadsAndFilesWithItsEventsInOrder) {
    BankFixture f;
    // Four scripted answers; after them the bank gives its usual answer with the link. That makes
    // 1 order + 5 polls + 1 file = 7 requests.
    f.bank.polls = {TestResponse::text(404, ""), TestResponse::json(200, R"({"state":"IN_PROGRESS"})"),
                    TestResponse::json(200, R"({"status":"WAIT"})"), TestResponse::json(200, "{}")};
    auto done = f.download();
    ASSERT_TRUE(done.result) << done.result.error();
    const fs::path expected = f.out / kDate / utf8_to_path("Сбербанк_" + kAccount + ".txt");
    EXPECT_EQ(*done.result, std::vector<fs::path>{expected});
    EXPECT_EQ(read_file_whole(expected).value_or(""), one_c_statement(kAccount, kDate));
    // Compared literally, including three dots in some lines and a single ellipsis character in
    // others. The "2 с" is reckoned per poll and not measured, as the pause is zero here. The
    // state appears in brackets when the answer has one, and "{}" leaves the brackets out.
    EXPECT_EQ(done.events, (std::vector<std::string>{
                               "запрос выписки в банке...", "task 12345", "банк формирует выписку...",
                               "выписка формируется... 2 с", "банк формирует выписку (IN_PROGRESS)…",
                               "банк формирует выписку (WAIT)…", "банк формирует выписку…", "скачивание файла...",
                               "сохранено: Сбербанк_" + kAccount + ".txt"}));

    auto requests = f.bank.server().requests();
    ASSERT_EQ(requests.size(), 7u);
    // The target includes the query, so the order and spelling of the parameters are fixed too.
    EXPECT_EQ(requests[0].target, "/fintech/api/v1/statement/files?accountNumber=" + kAccount +
                                      "&statementDate=2024-01-05&format=1C&encoding=WINDOWS");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[1].target, "/fintech/api/v1/statement/tasks-for-download/12345");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[6].path, "/files/12345");
    EXPECT_EQ(requests[6].header("Authorization"), std::nullopt); // the token stays with the API
}

TEST(StatementDownload, OrderFallsBackToVersion2OnlyOn404) {
    struct Case {
        std::string_view name;
        // Without a value the fake bank keeps its normal answer for that address.
        std::optional<TestResponse> v1;
        std::optional<TestResponse> v2;
        std::string error; // empty: success through the second pair
        std::vector<std::string> paths;
    };
    const std::string v1 = "/fintech/api/v1/statement/files", v2 = "/fintech/api/v2/statement/files";
    // After a 404 the order goes to version 2, and the polling stays with that version. Other
    // statuses end the download after a single request. When both versions answer 404, the error
    // reported is the second one, with body "b".
    const Case cases[] = {
        {"404 then version 2", TestResponse::text(404, ""), std::nullopt, "",
         {v1, v2, "/fintech/api/v2/statement/tasks-for-download/12345", "/files/12345"}},
        {"400 ends it", TestResponse::text(400, "bad"), std::nullopt, v1 + ": HTTP 400 Bad Request bad", {v1}},
        {"500 ends it", TestResponse::text(500, "x"), std::nullopt, v1 + ": HTTP 500 Internal Server Error x", {v1}},
        {"both 404", TestResponse::text(404, "a"), TestResponse::text(404, "b"), v2 + ": HTTP 404 Not Found b", {v1, v2}},
        {"mTLS refusal", TestResponse::text(403, "No required SSL certificate was sent"), std::nullopt,
         http_error_text(v1, 403, "No required SSL certificate was sent"), {v1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BankFixture f;
        if (c.v1) f.bank.fixed[v1] = *c.v1;
        if (c.v2) f.bank.fixed[v2] = *c.v2;
        auto done = f.download();
        // Checked before the result, so a failing case still shows which requests were made.
        EXPECT_EQ(f.bank.paths(), c.paths);
        if (c.error.empty()) {
            EXPECT_TRUE(done.result) << done.result.error();
        } else {
            ASSERT_FALSE(done.result);
            EXPECT_EQ(done.result.error(), c.error);
        }
    }
}

TEST(StatementDownload, TaskNumberForms) {
    struct Case {
        std::string_view body;
        std::optional<std::uint64_t> task;
    };
    // The number may be bare, quoted, or quoted again inside a JSON string, with blanks around it.
    // Among the keys an unusable value is passed over: id -5 is skipped and task_id 7 is taken;
    // "x" and an object are skipped and "\"8\"" gives 8. A fraction, a plus sign, a negative
    // number and an array are not task numbers.
    const Case cases[] = {
        {"12345", 12345},
        {R"("12345")", 12345},
        {R"(" \"12345\" ")", 12345},
        {R"({"taskId":"12345"})", 12345},
        {R"({"id":12345})", 12345},
        {R"({"id":-5,"task_id":7})", 7},
        {R"({"id":"x","taskId":{"a":1},"task_id":"\"8\""})", 8},
        {R"({"id":1.5})", std::nullopt},
        {R"("+12345")", std::nullopt},
        {R"({"taskId":"+7"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(-3)", std::nullopt},
        {R"(["1"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        BankFixture f;
        f.bank.order_answer = [&](std::uint64_t) { return TestResponse::json(200, std::string(c.body)); };
        // The link stays the same whatever number the order returned, so cases such as task 7 can
        // still fetch their file.
        f.bank.link_answer = [&](const std::string&) {
            return TestResponse::json(200, R"({"url":")" + f.bank.base_url() + R"(/files/12345"})");
        };
        auto done = f.download();
        if (c.task) {
            ASSERT_TRUE(done.result) << done.result.error();
            // Event 0 announces the request, so the task number is event 1. The poll's address
            // must carry the same number.
            EXPECT_EQ(done.events.at(1), "task " + std::to_string(*c.task));
            EXPECT_EQ(f.bank.paths().at(1), "/fintech/api/v1/statement/tasks-for-download/" + std::to_string(*c.task));
        } else {
            ASSERT_FALSE(done.result);
            // The answer is repeated in full, so the user can see what the bank sent.
            EXPECT_EQ(done.result.error(), "/fintech/api/v1/statement/files: не удалось найти id задачи в ответе: " +
                                               std::string(c.body == "{}" ? "{}" : c.body));
            // No task event and no polling status: the download ended at the order.
            EXPECT_EQ(done.events, std::vector<std::string>{"запрос выписки в банке..."});
        }
    }
}

TEST(StatementDownload, OrderAnswersAreReadByTheirCharset) {
    struct Case {
        std::string_view name;
        TestResponse answer;
        std::string error; // empty: ordered as task 77
    };
    // The charset named in Content-Type decides how the bytes are read, for refusals and for JSON
    // alike. Without one, a byte that is not UTF-8, such as 0xFF, turns into U+FFFD and does not
    // spoil the rest of the message.
    const Case cases[] = {
        {"refusal",
         TestResponse{400, to_windows_1251("неверный счёт"), "text/plain; charset=windows-1251", {}},
         "/fintech/api/v1/statement/files: HTTP 400 Bad Request неверный счёт"},
        {"refusal with bytes that are not UTF-8", TestResponse::text(400, "bad \xff"),
         "/fintech/api/v1/statement/files: HTTP 400 Bad Request bad \uFFFD"},
        {"task number as a text",
         TestResponse{200,
                      to_windows_1251(R"({"taskId":"77","note":"принято"})"),
                      "application/json; charset=windows-1251",
                      {}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BankFixture f;
        f.bank.order_answer = [&](std::uint64_t) { return c.answer; };
        // 410 is not one of the "not ready yet" answers, so every case here ends in an error, and
        // the accepted order is recognised by its task event.
        f.bank.polls = {TestResponse::text(410, "gone")}; // ends the download once ordered
        auto done = f.download();
        ASSERT_FALSE(done.result);
        if (c.error.empty()) {
            EXPECT_EQ(done.events.at(1), "task 77");
        } else {
            EXPECT_EQ(done.result.error(), c.error);
        }
    }
}

TEST(StatementDownload, OrderAnswerThatIsNotJson) {
    BankFixture f;
    f.bank.order_answer = [](std::uint64_t) { return TestResponse::text(200, "task 5"); };
    auto done = f.download();
    ASSERT_FALSE(done.result);
    EXPECT_TRUE(done.result.error().starts_with("/fintech/api/v1/statement/files: ")) << done.result.error();
    // An answer that cannot be parsed must be told apart from valid JSON without a task number,
    // which has its own text in TaskNumberForms.
    EXPECT_EQ(done.result.error().find("не удалось найти"), std::string::npos);
}

TEST(StatementDownload, PollingLimitsShareOneCounter) {
    // The two kinds of waiting: "not ready" is an error answer saying the task is not there yet,
    // "no link" a successful answer with a state but no address. Each has its own limit.
    const TestResponse not_ready = TestResponse::text(404, "");
    const TestResponse no_link = TestResponse::json(200, R"({"state":"CREATED"})");
    auto repeat = [](const TestResponse& answer, int count) { return std::deque<TestResponse>(count, answer); };
    auto join = [](std::deque<TestResponse> a, const std::deque<TestResponse>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string two_minutes = "выписка не сформирована за 2 минуты — попробуйте позже.";
    struct Case {
        std::string_view name;
        std::deque<TestResponse> polls;
        // Polls the bank must have seen, including the one that brings the link after the scripted
        // answers run out.
        std::size_t sent;
        std::string error; // empty: success
    };
    // One counter serves both limits. The 61st poll fails if it is "not ready", and the 91st if it
    // has no link: 30 not ready + 61 without a link = 91, although 130 answers are scripted. After
    // 70 without a link, one "not ready" is poll 71, already past 60, so the two-minute error
    // comes at once. At two seconds a poll, 60 and 90 polls are the 2 and 3 minutes of the texts.
    // The words "не найдена" mean "not ready" whatever the error status, once decoded by the
    // answer's charset.
    const Case cases[] = {
        {"61 not ready", repeat(not_ready, 61), 61, two_minutes},
        {"60 not ready, then the link", repeat(not_ready, 60), 61, ""},
        {"30 not ready, then no link", join(repeat(not_ready, 30), repeat(no_link, 100)), 91,
         "файл не сформирован за 3 минуты (состояние CREATED)"},
        {"90 without a link, then the link", join(repeat(not_ready, 10), repeat(no_link, 80)), 91, ""},
        {"70 no link, then not ready", join(repeat(no_link, 70), repeat(not_ready, 1)), 71, two_minutes},
        {"425 and 'не найдена' are not ready",
         {TestResponse::text(425, ""), TestResponse::text(500, "задача не найдена"),
          TestResponse::text(403, "не найдена")},
         4,
         ""},
        {"'не найдена' in the charset the answer names is not ready",
         {TestResponse{500, to_windows_1251("задача не найдена"), "text/plain; charset=windows-1251", {}}},
         2,
         ""},
        {"500 ends it",
         {TestResponse::text(500, "boom")},
         1,
         "tasks-for-download: HTTP 500 Internal Server Error boom"},
        {"its text read by its charset",
         {TestResponse{500, to_windows_1251("сбой"), "text/plain; charset=windows-1251", {}}},
         1,
         "tasks-for-download: HTTP 500 Internal Server Error сбой"},
        {"bytes that are not UTF-8 replaced",
         {TestResponse::text(500, "bad \xff")},
         1,
         "tasks-for-download: HTTP 500 Internal Server Error bad \uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BankFixture f;
        f.bank.polls = c.polls;
        auto done = f.download();
        EXPECT_EQ(f.polls(), c.sent);
        if (c.error.empty()) {
            EXPECT_TRUE(done.result) << done.result.error();
        } else {
            ASSERT_FALSE(done.result);
            EXPECT_EQ(done.result.error(), c.error);
            ASSERT_FALSE(done.events.empty());
            // The failure must come from polling, before any fetch of the file was announced.
            EXPECT_NE(done.events.back(), "скачивание файла...");
        }
    }
}

TEST(StatementDownload, LinkForms) {
    struct Case {
        std::string_view name;
        std::string body; // "{link}" stands for the file's address
        bool is_link;
        std::string_view status_line; // shown when it is no link
    };
    const Case cases[] = {
        {"plain text", "  {link}\n", true, ""},
        {"JSON string", R"(" {link} ")", true, ""},
        {"JSON string not http", R"("ftp://host/file")", false, "банк формирует выписку…"},
        {"blank url, then href", R"({"url":"  ","href":" {link} "})", true, ""},
        {"link key", R"({"link":"{link}"})", true, ""},
        {"downloadUrl key", R"({"downloadUrl":"{link}"})", true, ""},
        {"state not a text hides status", R"({"state":5,"status":"READY"})", false, "банк формирует выписку…"},
        {"status when no state", R"({"status":"READY"})", false, "банк формирует выписку (READY)…"},
        {"text too short", "htt", false, "банк формирует выписку…"},
        {"empty body", "  ", false, "банк формирует выписку…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BankFixture f;
        std::string body = c.body;
        // The address is known only once the bank runs, so the table carries a placeholder; 6 is
        // the length of "{link}".
        if (auto at = body.find("{link}"); at != std::string::npos)
            body.replace(at, 6, f.bank.base_url() + "/files/12345");
        f.bank.polls = {TestResponse::text(200, body)};
        auto done = f.download();
        ASSERT_TRUE(done.result) << done.result.error();
        // A body that is no link costs one more poll, which gets the bank's usual link, so the
        // download succeeds either way.
        EXPECT_EQ(f.polls(), c.is_link ? 1u : 2u);
        if (!c.is_link) {
            // Events 0 to 2 are the request, the task and the start of waiting; the first poll's
            // status is number 3.
            EXPECT_EQ(done.events.at(3), c.status_line);
        }
    }
}

TEST(StatementDownload, LinkThatIsNotAnAddressFailsTheDownload) {
    BankFixture f;
    // Inside an object a value that is not blank is taken as the link without a look at its form,
    // so "x" ends the download at the fetch. A bare string of that kind would have led to another
    // poll.
    f.bank.polls = {TestResponse::json(200, R"({"url":" ","href":"x"})")};
    auto done = f.download();
    ASSERT_FALSE(done.result);
    EXPECT_TRUE(done.result.error().starts_with("скачивание файла: ")) << done.result.error();
}

TEST(StatementDownload, FileErrors) {
    BankFixture f;
    f.bank.file = [](const std::string&, const std::string&) { return TestResponse::text(410, "gone"); };
    auto done = f.download();
    ASSERT_FALSE(done.result);
    // Only the status is shown here; the body "gone" is left out, unlike in the errors of the
    // order and the polls.
    EXPECT_EQ(done.result.error(), "скачивание: HTTP 410 Gone");
}

TEST(StatementDownload, OversizedFileIsRefusedAndNothingStored) {
    BankFixture f;
    // The bound holds for all of the client's answers, so it must leave room for the order and the
    // poll while staying under the file's 5000 bytes.
    f.environment.max_body_bytes = 4096; // the API's own answers stay far below
    f.bank.file = [](const std::string&, const std::string&) { return TestResponse::text(200, std::string(5000, 'x')); };
    auto done = f.download();
    ASSERT_FALSE(done.result);
    EXPECT_EQ(done.result.error(), "скачивание файла: ответ больше 4096 байт");
    // The output folder itself must not appear, so the size is checked before anything is written.
    EXPECT_FALSE(fs::exists(f.out));
}

TEST(StatementDownload, FileLinkMayRedirectToTheStore) {
    BankFixture f;
    f.bank.link_answer = [&](const std::string&) {
        return TestResponse::json(200, R"({"url":")" + f.bank.base_url() + R"(/store/1"})");
    };
    // The Location is relative and has to be resolved against the bank's own address.
    f.bank.fixed["/store/1"] = TestResponse{302, "", "text/plain", {{"Location", "/files/12345"}}};
    auto done = f.download();
    ASSERT_TRUE(done.result) << done.result.error();
    auto paths = f.bank.paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), "/files/12345");
}

TEST(StatementDownload, RedirectToHttpIsRefused) {
    // Listens without TLS and would answer a request, so its empty request list at the end shows
    // that the redirect was refused before any contact.
    TestServer plain([](const TestRequest&) { return TestResponse::text(200, "не выписка"); },
                     TestServer::Tls::None);
    struct Case {
        std::string name;
        // The order case has to redirect both versions: a request that fails without a status also
        // moves on to version 2, which is why the expected error names that address.
        std::vector<std::string> paths; // answered with the redirect
        std::string error;
    };
    const Case cases[] = {
        {"file link",
         {"/store/1"},
         "скачивание файла: перенаправление на http:// не разрешено, только на https://"},
        {"order",
         {std::string(FakeSberBank::kOrderV1), std::string(FakeSberBank::kOrderV2)},
         "GET /fintech/api/v2/statement/files: перенаправление на http:// не разрешено, только на https://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BankFixture f;
        f.bank.link_answer = [&](const std::string&) {
            return TestResponse::json(200, R"({"url":")" + f.bank.base_url() + R"(/store/1"})");
        };
        for (const auto& path : c.paths)
            f.bank.fixed[path] =
                TestResponse{302, "", "text/plain", {{"Location", plain.base_url() + "/files/12345"}}};
        auto done = f.download();
        ASSERT_FALSE(done.result);
        EXPECT_EQ(done.result.error(), c.error);
        // Neither refusal may leave an output folder behind.
        EXPECT_FALSE(fs::exists(f.out));
    }
    EXPECT_TRUE(plain.requests().empty());
}

TEST(StatementDownload, ArchiveOfThreeStatementsFilesThree) {
    BankFixture f;
    f.bank.file = [](const std::string&, const std::string& date) { return zip_of_three_statements(date); };
    auto done = f.download();
    ASSERT_TRUE(done.result) << done.result.error();
    ASSERT_EQ(done.result->size(), 3u);
    // The name is built from the account, not from the entry "dir/c.1c": its folder is dropped and
    // its extension is kept.
    EXPECT_EQ(done.result->at(2), f.out / kDate / utf8_to_path("Сбербанк_40702810000000000003.1c"));
    // Guards the subtraction below, which would step before the beginning of a shorter list.
    ASSERT_GE(done.events.size(), 3u);
    std::vector<std::string> tail(done.events.end() - 3, done.events.end());
    // One event per file, in the order of the archive's entries.
    EXPECT_EQ(tail, (std::vector<std::string>{"сохранено: Сбербанк_40702810000000000001.txt",
                                              "сохранено: Сбербанк_40702810000000000002.txt",
                                              "сохранено: Сбербанк_40702810000000000003.1c"}));
}

TEST(StatementDownload, DownloadWithoutStatementIsStoredUnchanged) {
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string file_name;
    };
    // The content decides the extension: the archive is sent as plain text here and still becomes
    // a .zip.
    const Case cases[] = {
        {"text", "не выписка", "Сбербанк_" + kAccount + ".txt"},
        {"archive without statements", write_zip({{"readme.txt", "hello"}}), "Сбербанк_" + kAccount + ".zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BankFixture f;
        const fs::path target = f.out / kDate / utf8_to_path(c.file_name);
        // A file already under that name must be replaced, without a second one being created
        // beside it.
        write_bytes(target, "older file of that name");
        f.bank.file = [&](const std::string&, const std::string&) { return TestResponse::text(200, c.bytes); };
        auto done = f.download();
        ASSERT_TRUE(done.result) << done.result.error();
        EXPECT_EQ(*done.result, std::vector<fs::path>{target});
        EXPECT_EQ(read_file_whole(target).value_or(""), c.bytes);
        ASSERT_FALSE(done.events.empty());
        EXPECT_EQ(done.events.back(), "сохранено: " + c.file_name);
    }
}

TEST(StatementDownload, AccountCannotLeadOutsideTheOutputFolder) {
    BankFixture f;
    // With no statement in the file the name has to come from the requested account, which is the
    // path this test is after.
    f.bank.file = [](const std::string&, const std::string&) { return TestResponse::text(200, "не выписка"); };
    auto done = f.download("tok", "../../escaped");
    ASSERT_TRUE(done.result) << done.result.error();
    ASSERT_EQ(done.result->size(), 1u);
    // Of "../../escaped" only the last part remains in the name, so the file stays in the date
    // folder.
    EXPECT_EQ(done.result->front(), f.out / kDate / utf8_to_path("Сбербанк_escaped.txt"));
    // Two levels above out/2024-01-05 is the application folder, the place where a stray file
    // would turn up.
    EXPECT_FALSE(fs::exists(f.environment.app.path() / "escaped.txt"));
}

TEST(StatementDownload, BlankTokenSendsNothing) {
    BankFixture f;
    // Trimming leaves nothing of the token, and the check comes before the first event and the
    // first request.
    auto done = f.download("   ");
    ASSERT_FALSE(done.result);
    EXPECT_EQ(done.result.error(), "токены не заданы — вставьте access_token из ЛК Sber API или пройдите авторизацию.");
    EXPECT_TRUE(done.events.empty());
    EXPECT_TRUE(f.bank.paths().empty());
}

TEST(FindExistingStatement, FiveCandidatesInOrder) {
    struct Case {
        std::string_view name;
        std::vector<std::string> present; // relative to the output folder
        std::optional<std::string> found;
    };
    // Two naming schemes: files in the date folder go by the dashed date and the bank's name,
    // while those directly in the output folder carry the compact date 20240105.
    const std::string in_date = kDate + "/Сбербанк_" + kAccount;
    const std::string received = "выписка_20240105_" + kAccount;
    // The date folder is searched before the output folder, and .txt before .zip: a .zip in the
    // date folder beats a received .txt. Each scheme counts only in its own place, so a received
    // name inside the date folder is not found. Only existence is checked, which is why a
    // directory called like a statement is returned as well.
    const Case cases[] = {
        {"txt in the date folder", {in_date + ".txt", in_date + ".zip"}, in_date + ".txt"},
        {"zip in the date folder", {in_date + ".zip", received + ".txt"}, in_date + ".zip"},
        {"1c in the date folder", {in_date + ".1c"}, in_date + ".1c"},
        {"received txt in the output folder", {received + ".txt", received + ".zip"}, received + ".txt"},
        {"received zip in the output folder", {received + ".zip"}, received + ".zip"},
        {"received name inside the date folder does not count", {kDate + "/" + received + ".zip"}, std::nullopt},
        {"other extension", {in_date + ".pdf"}, std::nullopt},
        {"a folder counts", {in_date + ".txt/"}, in_date + ".txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        for (const auto& name : c.present) {
            // A trailing slash in the table asks for a directory instead of a file.
            if (name.ends_with('/')) {
                fs::create_directories(out.path() / utf8_to_path(name));
            } else {
                write_bytes(out.path() / utf8_to_path(name), "x");
            }
        }
        // Nothing is created for the cases that expect no match except the files listed, so a
        // result there would have to come from a wrong name or place.
        auto found = find_existing_statement(out.path(), kDate, kAccount);
        if (c.found) {
            EXPECT_EQ(found, out.path() / utf8_to_path(*c.found));
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
}
