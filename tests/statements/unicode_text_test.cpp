/*
 * Checks Windows-1251 decoding, UTF-8 validation and Unicode case mapping. Decoding is compared
 * with GLib's converter, so the expected characters do not come from the code under test; the
 * other helpers are held against fixed strings. Each test also passes a NUL, which must not end
 * the text.
 */
#include "settings/settings.hpp"
#include "statements/unicode_text.hpp"

#include <glib.h>
#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// The system's CP1251 table (the C library's on Linux, the code page on Windows, both through
// GLib): the reference for every byte it defines.
std::optional<std::string> system_cp1251(unsigned char byte) {
    GIConv converter = g_iconv_open("UTF-8", "CP1251");
    char input = static_cast<char>(byte);
    char output[8] = {};
    char* in = &input;
    char* out = output;
    std::size_t in_left = 1, out_left = sizeof output;
    // g_iconv moves out forward and lowers out_left as it writes. For 0xD1 it writes two bytes and
    // leaves 6 of 8, so the returned string has length 2.
    std::size_t result = g_iconv(converter, &in, &in_left, &out, &out_left);
    // Closed before the result is examined, so both returns release the converter.
    g_iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) return std::nullopt;
    return std::string(output, sizeof output - out_left);
}

} // namespace

TEST(DecodeWindows1251, MapsEveryByte) {
    // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
    // not end.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(byte);
        auto decoded = decode_windows_1251(std::string(1, static_cast<char>(byte)));
        if (byte == 0x98) {
            // Undefined in the system table; the WHATWG table gives it U+0098.
            EXPECT_EQ(decoded, "\u0098");
        } else {
            EXPECT_EQ(decoded, system_cp1251(static_cast<unsigned char>(byte)));
        }
    }
    // Bytes below 0x80, the NUL among them, must come through unchanged.
    EXPECT_EQ(decode_windows_1251("\xd1\xf7\xe5\xf2=1\0\x7f"s), "Счет=1\0\x7f"s);
}

TEST(IsValidUtf8, AcceptsOnlyWellFormedText) {
    struct Case {
        std::string name;
        std::string bytes;
        bool valid;
    };
    // The limits are tested from both sides: F4 8F BF BF is U+10FFFF and valid, F4 90 80 80 is the
    // next value and is not.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with NUL", "abc\0def"s, true},
        {"Cyrillic", "Счёт", true},
        {"four-byte", "\xf0\x9f\x8f\xa6", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"Windows-1251 Cyrillic", "\xd1\xf7\xe5\xf2", false},
        {"overlong two-byte", "\xc0\x80", false},
        {"overlong three-byte", "\xe0\x80\x80", false},
        {"overlong four-byte", "\xf0\x8f\xbf\xbf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lead byte F5", "\xf5\x80\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"truncated at the end", "abc\xd0", false},
        {"bad byte after a run of ASCII", "0123456789abcdef\xff", false},
        {"bad byte inside a run of ASCII", "0123\xff" "456789abcdef", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(CaseMapping, UsesFullUnicodeMapping) {
    // "ß" becomes two letters, which a mapping of one character to one character cannot give.
    EXPECT_EQ(to_upper_unicode("straße.txt"), "STRASSE.TXT");
    EXPECT_EQ(to_upper_unicode("выписка_sber.txt"), "ВЫПИСКА_SBER.TXT");
    EXPECT_EQ(to_lower_unicode("ПАО СБЕРБАНК Ёлка"), "пао сбербанк ёлка");
    EXPECT_EQ(to_lower_unicode("A\0B"s), "a\0b"s);
    // A malformed byte becomes U+FFFD and the text after it is still mapped.
    EXPECT_EQ(to_lower_unicode("A\xff" "B"), "a\ufffdb");
    EXPECT_EQ(to_lower_unicode(""), "");
}
