// The IMAP client reading a hostile server: the input is everything the server sends, from the
// greeting on; the client sends commands until one fails.
#include "mail/imap_session.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_fuzz_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto session = ImapSession::open(std::make_unique<ScriptedStream>(std::string(as_text(data, size))));
    if (!session)
        return 0;
    for (int i = 0; i < 16; ++i) {
        auto answer = session->command("UID FETCH 1 BODY.PEEK[]");
        if (!answer) {
            FUZZ_CHECK(!answer.error().empty());
            break;
        }
        FUZZ_CHECK(is_utf8(answer->text));
        std::size_t literal_bytes = 0;
        for (const auto& literal : answer->literals) {
            FUZZ_CHECK(literal.size() <= kMaxLiteralSize);
            literal_bytes += literal.size();
        }
        FUZZ_CHECK(literal_bytes <= kMaxResponseLiteralsSize);
        (void)next_search_uid(answer->text);
    }
    session->logout();
    return 0;
}
