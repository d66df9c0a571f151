// The readers of the bank's and the broker's answers, fed by a local server that answers from the
// input: "operation\nanswers" (see parse_answers). The operation number picks the request; the
// answers follow it in turn (statement order, polls, download). Filed statements must land in a
// date folder of the output folder whatever the answers say.
#include "broker/broker.hpp"
#include "sber/sber.hpp"
#include "support/fuzz_support.hpp"

#include <charconv>

namespace {

constexpr std::string_view kAccount = "40702810000000000001";
constexpr std::string_view kDate = "2024-03-01";

// Built on first use. Both clients ask for its address while they are being built, so it is
// complete before them and, as statics are destroyed in reverse order, outlives them.
AnswerServer& server() {
    static AnswerServer instance;
    return instance;
}

const SberClient& bank() {
    static SberClient client = [] {
        Settings settings;
        settings.auth_url = server().base_url();
        settings.active_profile_mut().access_token = "token";
        SberEnvironment environment;
        environment.api_base = server().base_url();
        environment.app = scratch_folder() / "app";
        // Finds no variable at all, so an input behaves the same whatever the environment of the
        // process.
        environment.env = [](const char*) { return std::optional<std::string>(); };
        // No pause between polls keeps each input quick.
        environment.poll_pause = std::chrono::milliseconds(0);
        environment.timeout = std::chrono::seconds(20);
        auto built = SberClient::create(settings, std::nullopt, environment);
        FUZZ_CHECK(built.has_value());
        return std::move(*built);
    }();
    return client;
}

const BrokerClient& broker() {
    static BrokerClient client = [] {
        auto built =
            BrokerClient::create("http://localhost:" + std::to_string(server().port()), "key",
                                 BrokerPacing{std::chrono::milliseconds(0), std::chrono::seconds(20)});
        FUZZ_CHECK(built.has_value());
        return std::move(*built);
    }();
    return client;
}

// An empty list passes; only an account without a number is a failure.
void check_accounts(const std::vector<BankAccount>& accounts) {
    for (const auto& account : accounts)
        FUZZ_CHECK(!account.number.empty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_fuzz_process();
    // Comes before the first use of either client. Both are then built here, so their setup is not
    // part of the first input's run.
    server().become_proxy();
    (void)bank();
    (void)broker();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = as_text(data, size);
    auto line_end = input.find('\n');
    // Returns before anything is scripted or written, so there is nothing to clear.
    if (line_end == std::string_view::npos)
        return 0;
    unsigned operation = 0;
    // Text that is not a number leaves the operation at 0, which asks for the user info.
    std::from_chars(input.data(), input.data() + line_end, operation);
    server().script(parse_answers(input.substr(line_end + 1)));

    const auto out = scratch_folder() / "out";
    auto [events, receiver] = make_channel<ApiEvent>();
    // The remainder maps every number to a request: 11 gives 2, the bank's statement download. A
    // new case needs a larger divisor, which also changes what existing inputs select.
    switch (operation % 9) {
    case 0:
        // A refused answer is a normal outcome; only accepted ones are checked.
        if (auto info = bank().user_info())
            check_accounts(info->accounts);
        break;
    case 1:
        if (auto accounts = bank().client_info())
            check_accounts(*accounts);
        break;
    case 2:
        if (auto files = bank().download_statement(events, kAccount, kDate, out))
            check_filed_under(*files, out);
        break;
    // The result is dropped here and in the other cast calls: they only have to get through the
    // answer without crashing.
    case 3:
        (void)bank().exchange_code("code");
        break;
    case 4:
        (void)broker().status();
        break;
    case 5:
        (void)broker().device_start();
        break;
    case 6:
        (void)broker().device_poll("device");
        break;
    case 7:
        if (auto accounts = broker().list_accounts("token"))
            check_accounts(*accounts);
        break;
    case 8:
        if (auto files = broker().order_statement(events, "token", kAccount, kDate, out))
            check_filed_under(*files, out);
        break;
    }
    // Leaves no filed statements behind, so a failure can be reproduced from its input alone.
    clear_scratch_folder();
    return 0;
}
