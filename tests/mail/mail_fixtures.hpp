#pragma once
// Mail messages made by the tests: MIME parts in the encodings real senders use.

#include <string>
#include <string_view>
#include <vector>

struct TestPart {
    std::string headers; // complete header lines, each ended with CR LF
    std::string body;    // as it stands in the message, already encoded
};

// A text/plain (or text/html) body part in UTF-8, sent as 8bit.
TestPart text_part(std::string_view text, std::string_view subtype = "plain");
// An attachment sent in Base64; content_type and disposition are complete header values.
TestPart base64_part(std::string_view content_type, std::string_view disposition, std::string_view bytes);
// An attachment sent as quoted-printable, lines wrapped with soft breaks.
TestPart quoted_printable_part(std::string_view content_type, std::string_view disposition,
                               std::string_view bytes);
// A whole message attached as mail clients forward it: message/rfc822 with a file name, its bytes
// as they are ("7bit", "8bit") or in Base64 ("base64", which some clients write).
TestPart attached_message_part(std::string_view message, std::string_view transfer_encoding);
// A whole message attached as one PHP mail library forwards it: said to be in Base64, written as
// it is.
TestPart mislabelled_attached_message_part(std::string_view message);

// A whole message: From, To, Subject and Date headers, then the parts in one multipart/mixed
// body (a single part stands alone). Subject is written as given, so it may hold encoded words.
std::string mail_message(std::string_view from, std::string_view subject, const std::vector<TestPart>& parts);

// Base64 in lines of 76 characters, each ended with CR LF.
std::string base64_lines(std::string_view bytes);
// Every byte outside printable ASCII (and '=') as =XX, lines of at most 76 characters joined by
// soft line breaks.
std::string quoted_printable_lines(std::string_view bytes);

inline constexpr std::string_view kFixtureAccount = "40702810900000000001";
// A small 1C statement in UTF-8 for the account, period 01.03.2024, no bank named; extra lines
// go after the header (filing puts it in the folder 2024-03-01).
std::string statement_fixture(std::string_view account = kFixtureAccount,
                              const std::vector<std::string_view>& extra_lines = {});
