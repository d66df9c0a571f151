#pragma once
// Small text helpers shared by the mail module's sources.

#include <string>
#include <string_view>

// Only A-Z change: host names, header values and file name endings are compared in ASCII.
std::string ascii_lower(std::string_view text);
// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);
// The host is the domain itself or one of its subdomains ("mail.bank.ru" is under "bank.ru").
bool is_domain_or_subdomain(std::string_view host, std::string_view domain);
