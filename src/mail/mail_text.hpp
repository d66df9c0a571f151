#pragma once
// Small text helpers shared by the mail module's sources.

#include <optional>
#include <string>
#include <string_view>

// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);
// The value of one digit of the standard Base64 alphabet, or -1 ('=' included).
int base64_value(char c);
// `escape` followed by two hexadecimal digits gives their byte; any other escape stays as it is:
// "%" in addresses and RFC 2231 values, "=" in Q words, where an underscore also stands for a blank.
std::string decode_hex_escapes(std::string_view text, char escape, bool underscore_is_blank = false);
// The host is the domain itself or one of its subdomains ("mail.bank.ru" is under "bank.ru").
bool is_domain_or_subdomain(std::string_view host, std::string_view domain);
// Control characters (CR, LF, the other C0 controls and DEL) become blanks, so a received subject
// or file name cannot add lines of its own to the progress or the report.
std::string one_line(std::string_view text);
// A message's subject as the progress and the report show it: "(без темы)" when the message has
// none or it is blank.
std::string shown_subject(const std::optional<std::string>& subject);
