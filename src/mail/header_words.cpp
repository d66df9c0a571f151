// Decoding of encoded words and header parameters, with character sets converted by GLib.
#include "mail/header_words.hpp"

#include "mail/imap_session.hpp"
#include "mail/mail_text.hpp"
#include "settings/settings.hpp"

#include <cerrno>
#include <glib.h>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Folding only ever adds line breaks before blanks; dropping every CR and LF undoes it.
std::string unfold(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n')
            text += c;
    return text;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// "UTF-8*ru" (a charset with an RFC 2231 language) and "utf-8" name the same set.
std::string charset_key(std::string_view charset) {
    return ascii_lower(charset.substr(0, charset.find('*')));
}

bool is_utf8_family(std::string_view key) {
    return key.empty() || key == "utf-8" || key == "utf8" || key == "us-ascii" || key == "ascii";
}

struct IconvClose {
    void operator()(GIConv converter) const { g_iconv_close(converter); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<GIConv>, IconvClose>;

// Bytes of the character set to UTF-8; an invalid or cut sequence becomes U+FFFD and the
// conversion goes on after its first byte, in one pass whatever the input. nullopt when the
// character set is unknown.
std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset) {
    const std::string key = charset_key(charset);
    if (is_utf8_family(key))
        return decode_utf8_lossy(bytes);
    GIConv opened = g_iconv_open("UTF-8", key.c_str());
    if (opened == reinterpret_cast<GIConv>(-1))
        return std::nullopt;
    IconvPtr converter(opened);
    std::string text;
    char buffer[1024];
    // The converter's interface is not const-correct; it only reads the input.
    auto* in = const_cast<gchar*>(bytes.data());
    gsize in_left = bytes.size();
    while (in_left > 0) {
        gchar* out = buffer;
        gsize out_left = sizeof buffer;
        const gsize result = g_iconv(converter.get(), &in, &in_left, &out, &out_left);
        const int error = errno;
        text.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result == static_cast<gsize>(-1) && error != E2BIG && in_left > 0) {
            // An invalid sequence, or one cut short by the end of the bytes.
            text += "\xEF\xBF\xBD";
            ++in;
            --in_left;
        }
    }
    // A stateful character set writes what it still holds.
    gchar* out = buffer;
    gsize out_left = sizeof buffer;
    g_iconv(converter.get(), nullptr, nullptr, &out, &out_left);
    text.append(buffer, static_cast<std::size_t>(out - buffer));
    return text;
}

// Each word carries its own padding, and some writers leave it out: both are read.
std::optional<std::string> decode_b_word(std::string_view text) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    std::string bytes;
    unsigned bits = 0;
    unsigned pending = 0;
    for (char c : text) {
        int value = base64_value(c);
        if (value < 0)
            return std::nullopt;
        pending = (pending << 6 | static_cast<unsigned>(value)) & 0xFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>(pending >> bits & 0xFF);
        }
    }
    return bytes;
}

// A piece of an unfolded header value: plain text, or one encoded word with its bytes decoded.
struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::optional<std::string> charset; // set for an encoded word
    std::string bytes;
};

bool is_word_char(char c) {
    return c > ' ' && c < 0x7F && c != '?';
}

// The end of the run of word characters from `pos`. A run stops at the next '?', so a header
// full of "=?" starts is still read in one pass.
std::size_t word_run_end(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_word_char(text[pos]))
        ++pos;
    return pos;
}

// "=?charset?B|Q?text?=" starting at `at`; nullopt when the text there is no such word.
std::optional<Piece> encoded_word_at(std::string_view text, std::size_t at) {
    const std::size_t charset_end = word_run_end(text, at + 2);
    if (charset_end == at + 2 || charset_end + 2 >= text.size() || text[charset_end] != '?' ||
        text[charset_end + 2] != '?')
        return std::nullopt;
    const char encoding = text[charset_end + 1];
    const std::size_t payload = charset_end + 3;
    const std::size_t payload_end = word_run_end(text, payload);
    if (payload_end + 1 >= text.size() || text[payload_end] != '?' || text[payload_end + 1] != '=')
        return std::nullopt;
    std::string_view encoded = text.substr(payload, payload_end - payload);
    Piece word{at, payload_end + 2, charset_key(text.substr(at + 2, charset_end - at - 2)), {}};
    if (encoding == 'B' || encoding == 'b') {
        auto bytes = decode_b_word(encoded);
        if (!bytes)
            return std::nullopt;
        word.bytes = std::move(*bytes);
    } else if (encoding == 'Q' || encoding == 'q') {
        word.bytes = decode_hex_escapes(encoded, '=', true);
    } else {
        return std::nullopt;
    }
    return word;
}

std::vector<Piece> split_pieces(std::string_view text) {
    std::vector<Piece> pieces;
    std::size_t text_start = 0;
    std::size_t search = 0;
    while ((search = text.find("=?", search)) != std::string_view::npos) {
        auto word = encoded_word_at(text, search);
        if (!word) {
            search += 2;
            continue;
        }
        if (search > text_start)
            pieces.push_back({text_start, search, std::nullopt,
                              std::string(text.substr(text_start, search - text_start))});
        text_start = search = word->end;
        pieces.push_back(std::move(*word));
    }
    if (text_start < text.size())
        pieces.push_back({text_start, text.size(), std::nullopt, std::string(text.substr(text_start))});
    return pieces;
}

bool is_blank_text(const Piece& piece) {
    return !piece.charset && trim_blanks(piece.bytes).empty();
}

std::string decode_unfolded(std::string_view text) {
    std::vector<Piece> pieces = split_pieces(text);
    // Blanks between two encoded words only separate them.
    std::vector<Piece> kept;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (is_blank_text(pieces[i]) && i > 0 && i + 1 < pieces.size() && pieces[i - 1].charset &&
            pieces[i + 1].charset)
            continue;
        kept.push_back(std::move(pieces[i]));
    }
    std::string decoded;
    for (std::size_t i = 0; i < kept.size();) {
        if (!kept[i].charset) {
            decoded += decode_utf8_lossy(kept[i].bytes);
            ++i;
            continue;
        }
        std::size_t last = i;
        std::string bytes = kept[i].bytes;
        while (last + 1 < kept.size() && kept[last + 1].charset == kept[i].charset)
            bytes += kept[++last].bytes;
        if (auto converted = convert_to_utf8(bytes, *kept[i].charset))
            decoded += *converted;
        else
            decoded += decode_utf8_lossy(text.substr(kept[i].begin, kept[last].end - kept[i].begin));
        i = last + 1;
    }
    return decoded;
}

struct ParameterValue {
    std::string text;
    bool encoded = false; // an RFC 2231 value: percent escapes, and the charset in front of the first
};

// The parameters named `name` in any of their forms: plain, "name*", and the sections
// "name*N" and "name*N*". The first of each wins.
struct ParameterForms {
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    std::map<unsigned, ParameterValue> sections;
};

// `attribute` is lower case; records it when it is one of the forms of `name`.
void record_form(ParameterForms& forms, std::string_view attribute, std::string_view name,
                 std::string value) {
    if (!attribute.starts_with(name))
        return;
    std::string_view rest = attribute.substr(name.size());
    if (rest.empty()) {
        if (!forms.plain)
            forms.plain = std::move(value);
        return;
    }
    if (rest == "*") {
        if (!forms.extended)
            forms.extended = std::move(value);
        return;
    }
    if (rest.front() != '*')
        return;
    rest.remove_prefix(1);
    const bool encoded = rest.ends_with('*');
    if (encoded)
        rest.remove_suffix(1);
    // Real names need a handful of sections; the bound keeps the number from overflowing.
    if (rest.empty() || rest.size() > 4)
        return;
    unsigned number = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    forms.sections.try_emplace(number, ParameterValue{std::move(value), encoded});
}

ParameterForms parameter_forms(std::string_view text, std::string_view name) {
    ParameterForms forms;
    std::size_t pos = text.find(';');
    while (pos != std::string_view::npos && pos < text.size()) {
        while (pos < text.size() && (text[pos] == ';' || is_blank(text[pos])))
            ++pos;
        std::size_t attribute_end = text.find_first_of("=;", pos);
        if (attribute_end == std::string_view::npos)
            break;
        std::string attribute = ascii_lower(trim_blanks(text.substr(pos, attribute_end - pos)));
        pos = attribute_end;
        if (text[pos] == ';')
            continue;
        ++pos;
        while (pos < text.size() && is_blank(text[pos]))
            ++pos;
        std::string value;
        if (pos < text.size() && text[pos] == '"') {
            // A quoted string; a backslash takes the next character as it is.
            for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
                if (text[pos] == '\\' && pos + 1 < text.size())
                    ++pos;
                value += text[pos];
            }
            pos = text.find(';', pos);
        } else {
            std::size_t value_end = text.find(';', pos);
            value = trim_blanks(
                text.substr(pos, value_end == std::string_view::npos ? text.size() - pos : value_end - pos));
            pos = value_end;
        }
        record_form(forms, attribute, name, std::move(value));
    }
    return forms;
}

// An RFC 2231 value: "charset'language'%XX..." in the first section, percent escapes only after.
std::string decode_extended(const std::vector<ParameterValue>& sections) {
    std::optional<std::string> charset;
    std::string bytes;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        std::string_view text = sections[i].text;
        if (!sections[i].encoded) {
            bytes += text;
            continue;
        }
        if (i == 0) {
            std::size_t first = text.find('\'');
            std::size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
            if (second != std::string_view::npos) {
                charset = std::string(text.substr(0, first));
                text.remove_prefix(second + 1);
            }
        }
        bytes += decode_hex_escapes(text, '%');
    }
    // Sections written without a character set may still hold encoded words.
    if (!charset)
        return decode_unfolded(bytes);
    auto converted = convert_to_utf8(bytes, *charset);
    return converted ? *converted : decode_utf8_lossy(bytes);
}

} // namespace

std::string decode_header_text(std::string_view raw) {
    return decode_unfolded(trim_blanks(unfold(raw)));
}

std::optional<std::string> header_parameter(std::string_view raw, std::string_view name) {
    ParameterForms forms = parameter_forms(unfold(raw), name);
    if (forms.sections.contains(0)) {
        std::vector<ParameterValue> sections;
        for (unsigned number = 0; forms.sections.contains(number); ++number)
            sections.push_back(std::move(forms.sections[number]));
        return decode_extended(sections);
    }
    if (forms.extended)
        return decode_extended({ParameterValue{std::move(*forms.extended), true}});
    if (forms.plain)
        return decode_unfolded(trim_blanks(*forms.plain));
    return std::nullopt;
}
