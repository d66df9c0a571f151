// The MIME side of a mail message at full speed, without the IMAP and TLS round of
// mail_message_fuzz (same input form; answers after "\n--next--\n" are ignored): parsing, the
// header fields, the attachments with their raw body positions and decoded contents, the
// transfer encodings undone, the bodies and their links, the sender's bank.
#include "mail/collect.hpp"
#include "mail/links.hpp"
#include "mail/mime_message.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_fuzz_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message = as_text(data, size);
    message = message.substr(0, message.find(kAnswerSeparator));
    auto parsed = MimeMessage::parse(message);
    if (!parsed)
        return 0;
    FUZZ_CHECK(parsed->bytes() == message);
    (void)parsed->subject();
    (void)parsed->date_rfc3339();
    (void)bank_hint_for_address(parsed->from_address());
    for (const auto& attachment : parsed->attachments()) {
        std::string contents = parsed->decoded_contents(attachment);
        if (auto raw = parsed->raw_body(attachment)) {
            std::string bytes = undo_transfer_encoding(*raw, attachment.transfer_encoding);
            (void)is_statement_candidate(attachment.disposition_filename.value_or("x.txt"), bytes);
        }
        (void)is_statement_candidate(attachment.content_type_name.value_or("attachment.bin"), contents);
    }
    FUZZ_CHECK(links_to_follow(parsed->link_bodies()).size() <= kMaxLinksPerMessage);
    return 0;
}
