#pragma once
// Header values as mailers write them: encoded words (RFC 2047) in unstructured text and in
// parameter values, and RFC 2231 parameters with their continuations, decoded to UTF-8.
// Internal to the mail module and its tests.

#include <optional>
#include <string>
#include <string_view>

// An unstructured header value (a Subject) as raw bytes, folding included, to UTF-8 text.
// Each encoded word is decoded on its own; adjacent words of one character set are joined as
// bytes before the conversion, so a character split across two words survives; blanks between
// adjacent encoded words are dropped, all other text is kept. A word in a character set that
// cannot be converted stays as written; bytes that are no valid UTF-8 become U+FFFD.
std::string decode_header_text(std::string_view raw);

// The parameter `name` (lower case) of a raw Content-Type or Content-Disposition value, decoded:
// RFC 2231 forms ("name*=", "name*0*=", "name*1=" ...) are preferred over the plain one, whose
// quoted or bare value may carry encoded words. nullopt when the parameter is not there.
std::optional<std::string> header_parameter(std::string_view raw, std::string_view name);
