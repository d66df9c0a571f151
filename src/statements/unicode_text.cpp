// Decoding and case mapping for statement texts; GLib supplies the Unicode case tables.
#include "statements/unicode_text.hpp"

#include "settings/settings.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <glib.h>
#include <memory>

namespace {

// Bytes 0x80..0xFF of Windows-1251 as the WHATWG encoding standard maps them.
constexpr std::array<char16_t, 128> kWindows1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, //
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, //
};

// Each high byte's UTF-8 form, built once: statements run to megabytes, so decoding is a
// table copy per byte rather than an encoder call.
struct Utf8Form {
    std::array<char, 3> bytes{};
    std::uint8_t length = 0;
};

constexpr std::array<Utf8Form, 128> make_utf8_forms() {
    std::array<Utf8Form, 128> forms{};
    for (std::size_t i = 0; i < forms.size(); ++i) {
        char32_t c = kWindows1251High[i];
        auto& form = forms[i];
        if (c < 0x800) {
            form.bytes = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0};
            form.length = 2;
        } else {
            form.bytes = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
            form.length = 3;
        }
    }
    return forms;
}

constexpr std::array<Utf8Form, 128> kUtf8Forms = make_utf8_forms();

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// GLib maps NUL-terminated texts, so a NUL inside the text is kept between mapped pieces.
template <gchar* (*Map)(const gchar*, gssize)> std::string map_case(std::string_view text) {
    std::string result;
    for (std::size_t start = 0;;) {
        std::size_t nul = text.find('\0', start);
        std::string_view piece = text.substr(start, nul == std::string_view::npos ? nul : nul - start);
        GText valid;
        if (!is_valid_utf8(piece)) {
            valid.reset(g_utf8_make_valid(piece.data(), static_cast<gssize>(piece.size())));
            piece = valid.get();
        }
        if (!piece.empty()) result += GText(Map(piece.data(), static_cast<gssize>(piece.size()))).get();
        if (nul == std::string_view::npos) return result;
        result += '\0';
        start = nul + 1;
    }
}

} // namespace

std::string decode_windows_1251(std::string_view bytes) {
    // Sized exactly first, so a 10 MB statement costs its decoded size and no regrowth. Each
    // high byte copies all three bytes of its form (a fixed-size copy the compiler inlines) and
    // advances by the form's length; two spare bytes at the end absorb the overhang.
    std::size_t size = 0;
    for (unsigned char byte : bytes) size += byte < 0x80 ? 1 : kUtf8Forms[byte - 0x80].length;
    std::string text;
    text.resize_and_overwrite(size + 2, [&](char* out, std::size_t) {
        for (unsigned char byte : bytes) {
            if (byte < 0x80) {
                *out++ = static_cast<char>(byte);
                continue;
            }
            const auto& form = kUtf8Forms[byte - 0x80];
            std::memcpy(out, form.bytes.data(), form.bytes.size());
            out += form.length;
        }
        return size;
    });
    return text;
}

std::string to_lower_unicode(std::string_view text) { return map_case<g_utf8_strdown>(text); }
std::string to_upper_unicode(std::string_view text) { return map_case<g_utf8_strup>(text); }

bool starts_word_at(std::string_view text, std::size_t offset) {
    if (offset == 0) return true;
    const gchar* previous = g_utf8_find_prev_char(text.data(), text.data() + offset);
    if (!previous) return true;
    return !g_unichar_isalnum(g_utf8_get_char(previous));
}
