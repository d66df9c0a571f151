// The road of one mail message in a collection run, from the raw message bytes to the files and
// notes it produces: a scripted IMAP server over TLS offers one message, the run fetches, parses
// and files it (MIME parts, attachment names, transfer encodings, ZIP archives), and the links
// of the message are answered by a local HTTP server. Input: "message" or
// "message\n--next--\nanswers" (see parse_answers); the answers go to the link requests in turn.
#include "mail/collect.hpp"
#include "mail/scripted_imap.hpp"
#include "support/fuzz_support.hpp"

#include <cstdio>

namespace {

AnswerServer& server() {
    static AnswerServer instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_fuzz_process();
    trust_test_ca();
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

    // LOGIN, SELECT, UID SEARCH ALL, UID FETCH, LOGOUT.
    ScriptedImap mailbox("* OK ready\r\n", {say("A0001 OK logged in\r\n"), say("A0002 OK selected\r\n"),
                                            say("* SEARCH 7\r\nA0003 OK done\r\n"),
                                            say("* 1 FETCH (UID 7 BODY[] {" + std::to_string(message.size()) +
                                                "}\r\n" + std::string(message) + ")\r\nA0004 OK done\r\n"),
                                            say("* BYE\r\nA0005 OK bye\r\n")});
    MailSettings settings;
    settings.host = "localhost";
    settings.port = mailbox.port();
    const auto out = scratch_folder() / "out";
    const auto state = scratch_folder() / "state";
    std::filesystem::create_directories(state);
    std::vector<std::string> progress;
    auto files = collect_from_mail(
        settings, out, false, [&](std::string line) { progress.push_back(std::move(line)); }, state);
    if (files) {
        check_filed_under(*files, out);
        FUZZ_CHECK(!progress.empty());
    } else {
        // Connecting, logging in, selecting and searching come before the message is fetched,
        // so their failure says nothing about the input (a loaded machine, a slow handshake).
        std::fprintf(stderr, "the run could not start: %s\n", files.error().c_str());
    }
    (void)mailbox.commands(); // the script has ended
    clear_scratch_folder();
    return 0;
}
