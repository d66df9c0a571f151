#pragma once
// Text helpers of the statements module: the Windows-1251 decoder and full Unicode case mapping.

#include <string>
#include <string_view>

// Windows-1251 by the WHATWG table, where every byte has a character (0x98 is U+0098).
std::string decode_windows_1251(std::string_view bytes);

// Full Unicode case mapping ("ß" upper-cases to "SS"). Invalid UTF-8 is first made valid
// with U+FFFD in place of the bad bytes.
std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);
// True at the start of the text and after a character that is neither a letter nor a digit
// (in any script); offset is a byte offset at a character boundary of valid UTF-8.
bool starts_word_at(std::string_view text, std::size_t offset);
