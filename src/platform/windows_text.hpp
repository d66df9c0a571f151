#pragma once
// Text at the Windows API's border: UTF-8 inside the program, UTF-16 for the system.
// For the platform's Windows sources only.

#include <optional>
#include <string>
#include <string_view>

// Invalid UTF-8 becomes U+FFFD.
std::wstring utf8_to_wide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string wide_to_utf8(std::wstring_view text);
// nullopt when the text holds an unpaired surrogate, which has no UTF-8 form.
std::optional<std::string> wide_to_utf8_strict(std::wstring_view text);
// The system's own text for a GetLastError or WSAGetLastError code, in the user's language.
std::string windows_error_text(unsigned long code);
// Winsock started once per process before the first socket call.
void ensure_winsock();
// Ends what ensure_winsock started, once no thread uses sockets any more.
void release_winsock();
