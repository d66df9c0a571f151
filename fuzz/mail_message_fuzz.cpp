// The road of one mail message in a collection run, from the raw message bytes to the files and
// notes it produces: MIME parts, attachment names, transfer encodings, filing, and the links of
// the message answered by a local server. Input: "message" or "message\n--next--\nanswers" (see
// parse_answers); the server answers the link requests in turn.
#include "mail/collect.hpp"
#include "mail/imap_session.hpp"
#include "support/fuzz_support.hpp"

namespace {

AnswerServer& server() {
    static AnswerServer instance;
    return instance;
}

// A server that finds one message in the mailbox and hands it over whole.
std::string mailbox_with(std::string_view message) {
    return "* OK ready\r\n"
           "* SEARCH 7\r\nA0001 OK done\r\n"
           "* 1 FETCH (UID 7 BODY[] {" +
           std::to_string(message.size()) + "}\r\n" + std::string(message) +
           ")\r\nA0002 OK done\r\n"
           "* BYE\r\nA0003 OK bye\r\n";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_fuzz_process();
    server().become_proxy();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = as_text(data, size);
    std::string_view message = input;
    std::vector<ScriptedAnswer> answers;
    if (auto at = input.find(kAnswerSeparator); at != std::string_view::npos) {
        message = input.substr(0, at);
        answers = parse_answers(input.substr(at + kAnswerSeparator.size()));
    }
    server().script(std::move(answers));

    auto session = ImapSession::open(std::make_unique<ScriptedStream>(mailbox_with(message)));
    FUZZ_CHECK(session.has_value());
    const auto out = scratch_folder() / "out";
    const auto state = scratch_folder() / "state";
    std::filesystem::create_directories(state);
    MailSettings settings;
    std::vector<std::string> progress;
    auto files = collect_in_session(*session, Checkpoint{}, settings, out, false,
                                    [&](std::string line) { progress.push_back(std::move(line)); }, state);
    FUZZ_CHECK(files.has_value());
    check_filed_under(*files, out);
    FUZZ_CHECK(!progress.empty());
    clear_scratch_folder();
    return 0;
}
