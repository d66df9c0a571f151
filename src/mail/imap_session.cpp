// The IMAP client: tags, line reading through one buffer, literals and the response bounds.
#include "mail/imap_session.hpp"

#include "settings/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

std::string make_tag(std::uint32_t counter) {
    std::string digits = std::to_string(counter);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return "A" + digits;
}

// The digits of a literal announcement "{n}" that ends the line (after trailing white space),
// or nothing. "{5+}" and other non-numbers announce no literal.
std::optional<std::string_view> announced_literal(std::string_view line) {
    auto trimmed = trim_unicode(line);
    if (!trimmed.ends_with('}')) return std::nullopt;
    auto open = trimmed.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    auto digits = trimmed.substr(open + 1, trimmed.size() - open - 2);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return digits;
}

std::string too_large_text(std::string_view size) {
    return "слишком большой ответ сервера: " + std::string(size) + " байт";
}

// The status word right after the tag decides, in any letter case: "A0003 NO ... ok" is a refusal.
bool completes_ok(std::string_view line, std::string_view tag) {
    auto rest = line.substr(tag.size());
    if (!rest.starts_with(' ')) return false;
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return false;
    const auto word = rest.substr(begin, rest.find_first_of(" \t\r\n[", begin) - begin);
    return word.size() == 2 && (word[0] == 'O' || word[0] == 'o') && (word[1] == 'K' || word[1] == 'k');
}

// A quoted string cannot carry these; sent anyway they would end the command line early and
// the server would run the rest of the text as a command of its own.
bool fits_quoted_string(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string connect_error_text(std::string_view host, std::uint16_t port, const TlsConnectError& failure) {
    switch (failure.step) {
    case TlsConnectStep::Tcp:
        return "нет соединения с " + std::string(host) + ":" + std::to_string(port) + ": " + failure.cause;
    case TlsConnectStep::ReadTimeout:
        return failure.cause;
    case TlsConnectStep::Context:
        return "TLS: " + failure.cause;
    case TlsConnectStep::Handshake:
        break;
    }
    return "TLS-соединение с " + std::string(host) + ": " + failure.cause;
}

} // namespace

std::expected<ImapSession, std::string> ImapSession::connect(std::string_view host, std::uint16_t port,
                                                             std::chrono::milliseconds read_timeout) {
    auto stream = tls_connect(host, port, read_timeout);
    if (!stream) return std::unexpected(connect_error_text(host, port, stream.error()));
    return open(std::move(*stream));
}

std::expected<ImapSession, std::string> ImapSession::open(std::unique_ptr<ByteStream> stream) {
    ImapSession session(std::move(stream));
    auto greeting = session.read_line();
    if (!greeting) return std::unexpected(greeting.error());
    auto line = decode_utf8_lossy(*greeting);
    if (!line.starts_with("* OK"))
        return std::unexpected("сервер не готов к работе: " + std::string(trim_unicode(line)));
    return session;
}

ImapSession::ImapSession(std::unique_ptr<ByteStream> stream)
    : m_stream(std::move(stream)), m_buffer(std::make_unique<char[]>(kImapReadBufferSize)) {}
ImapSession::ImapSession(ImapSession&&) noexcept = default;
ImapSession& ImapSession::operator=(ImapSession&&) noexcept = default;
ImapSession::~ImapSession() = default;

std::expected<std::size_t, std::string> ImapSession::fill_buffer() {
    m_begin = 0;
    m_end = 0;
    auto got = m_stream->read_some(std::span<char>(m_buffer.get(), kImapReadBufferSize));
    if (got) m_end = *got;
    return got;
}

std::expected<std::string, std::string> ImapSession::read_line() {
    std::string line;
    for (;;) {
        if (m_begin == m_end) {
            auto got = fill_buffer();
            if (!got) return std::unexpected("ошибка чтения IMAP: " + got.error());
            if (*got == 0) {
                if (line.empty()) return std::unexpected("сервер закрыл соединение");
                return line;
            }
        }
        const char* start = m_buffer.get() + m_begin;
        const std::size_t available = m_end - m_begin;
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t take = feed ? static_cast<std::size_t>(feed - start) + 1 : available;
        // One line can never be longer than a whole answer may be; checked as it grows, so a
        // server that never sends a line feed cannot fill the memory.
        if (line.size() + take > kMaxResponseTextSize) return std::unexpected("ответ IMAP слишком длинный");
        line.append(start, take);
        m_begin += take;
        if (feed) return line;
    }
}

std::expected<std::string, std::string> ImapSession::read_literal(std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t have = std::min(size, m_end - m_begin);
    std::memcpy(bytes.data(), m_buffer.get() + m_begin, have);
    m_begin += have;
    // The rest goes straight into the literal, so a message body is held only once.
    while (have < size) {
        auto got = m_stream->read_some(std::span<char>(bytes.data() + have, size - have));
        if (!got) return std::unexpected("ошибка чтения литерала: " + got.error());
        if (*got == 0) return std::unexpected("ошибка чтения литерала: сервер закрыл соединение");
        have += *got;
    }
    return bytes;
}

std::expected<ImapResponse, std::string> ImapSession::command(std::string_view text) {
    ++m_counter;
    const std::string tag = make_tag(m_counter);
    std::string wire;
    wire.reserve(tag.size() + text.size() + 3);
    wire.append(tag).append(" ").append(text).append("\r\n");
    if (auto sent = m_stream->write_all(wire); !sent)
        return std::unexpected("ошибка отправки IMAP: " + sent.error());

    ImapResponse response;
    std::size_t literals_size = 0;
    for (;;) {
        auto raw = read_line();
        if (!raw) return std::unexpected(raw.error());
        std::string line = decode_utf8_lossy(*raw);

        if (auto digits = announced_literal(line)) {
            std::size_t size = 0;
            auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), size);
            if (error != std::errc() || end != digits->data() + digits->size())
                return std::unexpected(too_large_text(*digits));
            // Both bounds are checked before reading, so a hostile server can't make us allocate them.
            if (size > kMaxLiteralSize) return std::unexpected(too_large_text(*digits));
            if (literals_size + size > kMaxResponseLiteralsSize)
                return std::unexpected(too_large_text(std::to_string(literals_size + size)));
            auto literal = read_literal(size);
            if (!literal) return std::unexpected(literal.error());
            literals_size += size;
            response.literals.push_back(std::move(*literal));
            auto rest = read_line();
            if (!rest) return std::unexpected(rest.error());
            line += decode_utf8_lossy(*rest);
        }

        const bool tagged = line.starts_with(tag);
        response.text += line;
        if (tagged) {
            if (completes_ok(line, tag)) return response;
            return std::unexpected(std::string(trim_unicode(line)));
        }
        if (response.text.size() > kMaxResponseTextSize) return std::unexpected("ответ IMAP слишком длинный");
    }
}

std::expected<void, std::string> ImapSession::login(std::string_view user, std::string_view password) {
    if (!fits_quoted_string(user) || !fits_quoted_string(password))
        return std::unexpected("логин или пароль содержит перевод строки или нулевой символ");
    auto response = command("LOGIN " + imap_quote(user) + " " + imap_quote(password));
    if (!response) return std::unexpected(response.error());
    return {};
}

std::expected<void, std::string> ImapSession::select(std::string_view mailbox) {
    if (!fits_quoted_string(mailbox))
        return std::unexpected("имя папки содержит перевод строки или нулевой символ");
    auto response = command("SELECT " + imap_quote(encode_mailbox_name(mailbox)));
    if (!response) return std::unexpected(response.error());
    return {};
}

void ImapSession::logout() {
    static_cast<void>(command("LOGOUT"));
}

std::string imap_quote(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string encode_mailbox_name(std::string_view utf8) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    const std::string text = decode_utf8_lossy(utf8);
    std::string encoded;
    std::string units; // UTF-16BE bytes of the run not yet written
    auto flush = [&] {
        if (units.empty()) return;
        encoded += '&';
        for (std::size_t i = 0; i < units.size(); i += 3) {
            const std::size_t take = std::min<std::size_t>(3, units.size() - i);
            std::uint32_t group = 0;
            for (std::size_t k = 0; k < 3; ++k)
                group = group << 8 | (k < take ? static_cast<unsigned char>(units[i + k]) : 0u);
            // Only the characters that carry bits of the run; the zero bits that fill the last
            // one are not padded out with "=".
            for (std::size_t k = 0; k < take + 1; ++k) encoded += kAlphabet[group >> (18 - 6 * k) & 63];
        }
        encoded += '-';
        units.clear();
    };
    auto add_unit = [&](std::uint32_t unit) {
        units += static_cast<char>(unit >> 8);
        units += static_cast<char>(unit & 0xFF);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0x20 && lead <= 0x7E) {
            flush();
            encoded += lead == '&' ? std::string_view("&-") : std::string_view(&text[i], 1);
            ++i;
            continue;
        }
        // The text is valid UTF-8 here, so the lead byte tells the length.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        if (code > 0xFFFF) {
            code -= 0x10000;
            add_unit(0xD800 + (code >> 10));
            add_unit(0xDC00 + (code & 0x3FF));
        } else {
            add_unit(code);
        }
    }
    flush();
    return encoded;
}

std::vector<std::uint32_t> next_search_uid(std::string_view response_text) {
    std::vector<std::uint32_t> numbers;
    while (!response_text.empty()) {
        auto feed = response_text.find('\n');
        auto line = response_text.substr(0, feed);
        response_text = feed == std::string_view::npos ? std::string_view() : response_text.substr(feed + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("* SEARCH ")) continue;
        line.remove_prefix(9);
        while (!line.empty()) {
            std::size_t start = 0;
            while (start < line.size() && is_ascii_blank(line[start])) ++start;
            std::size_t stop = start;
            while (stop < line.size() && !is_ascii_blank(line[stop])) ++stop;
            auto token = line.substr(start, stop - start);
            line.remove_prefix(stop);
            std::uint32_t number = 0;
            auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
            if (!token.empty() && token[0] != '-' && error == std::errc() &&
                end == token.data() + token.size())
                numbers.push_back(number);
        }
    }
    return numbers;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The well-formed ranges of the second byte depend on the lead byte; later bytes are 80..BF.
        std::size_t count = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t length = 1;
        if (count != 0) {
            while (length < count && i + length < bytes.size()) {
                const unsigned char next = at(i + length);
                const bool fits = length == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
                if (!fits) break;
                ++length;
            }
        }
        if (count != 0 && length == count) {
            text.append(bytes.substr(i, length));
        } else {
            text += kReplacementCharacter;
        }
        i += length;
    }
    return text;
}
