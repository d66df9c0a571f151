// Answers of the bank and the broker read as text: by the charset they declare, bad bytes
// replaced, so that no error text carries invalid UTF-8 into the window or the logs.
#include "sber/sber_internal.hpp"

#include <glib.h>

namespace {

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The charset parameter of a Content-Type value, lower-cased, quotes removed.
std::optional<std::string> charset_of(std::string_view content_type) {
    while (true) {
        auto semicolon = content_type.find(';');
        if (semicolon == std::string_view::npos) return std::nullopt;
        content_type.remove_prefix(semicolon + 1);
        std::string_view parameter = trim_ascii(content_type.substr(0, content_type.find(';')));
        auto equals = parameter.find('=');
        if (equals == std::string_view::npos || ascii_lower(trim_ascii(parameter.substr(0, equals))) != "charset")
            continue;
        std::string_view value = trim_ascii(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return ascii_lower(value);
    }
}

} // namespace

std::string utf8_with_replacements(std::string_view bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

std::string answer_text(const HttpResponse& response) {
    auto charset = charset_of(response.header("Content-Type").value_or(""));
    if (charset && *charset != "utf-8" && *charset != "utf8") {
        gsize written = 0;
        GError* error = nullptr;
        gchar* converted = g_convert(response.body.data(), static_cast<gssize>(response.body.size()), "UTF-8",
                                     charset->c_str(), nullptr, &written, &error);
        if (converted) {
            std::string text = utf8_with_replacements(std::string_view(converted, written));
            g_free(converted);
            return text;
        }
        // An unknown charset or bytes that do not fit it: read as UTF-8 after all.
        g_clear_error(&error);
    }
    return utf8_with_replacements(response.body);
}
