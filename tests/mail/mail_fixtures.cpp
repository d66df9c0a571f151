#include "mail/mail_fixtures.hpp"

#include "statements/fixtures.hpp"

#include <algorithm>

namespace {
constexpr std::string_view kBoundary = "=_quarrow_test_boundary";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
} // namespace

TestPart text_part(std::string_view text, std::string_view subtype) {
    return {"Content-Type: text/" + std::string(subtype) +
                "; charset=utf-8\r\n"
                "Content-Transfer-Encoding: 8bit\r\n",
            std::string(text)};
}

TestPart base64_part(std::string_view content_type, std::string_view disposition, std::string_view bytes) {
    return {"Content-Type: " + std::string(content_type) + "\r\nContent-Disposition: " +
                std::string(disposition) + "\r\nContent-Transfer-Encoding: base64\r\n",
            base64_lines(bytes)};
}

TestPart quoted_printable_part(std::string_view content_type, std::string_view disposition,
                               std::string_view bytes) {
    return {"Content-Type: " + std::string(content_type) + "\r\nContent-Disposition: " +
                std::string(disposition) + "\r\nContent-Transfer-Encoding: quoted-printable\r\n",
            quoted_printable_lines(bytes)};
}

TestPart attached_message_part(std::string_view message, std::string_view transfer_encoding) {
    std::string headers = "Content-Type: message/rfc822; name=\"forwarded.eml\"\r\n"
                          "Content-Disposition: attachment; filename=\"forwarded.eml\"\r\n"
                          "Content-Transfer-Encoding: " +
                          std::string(transfer_encoding) + "\r\n";
    if (transfer_encoding == "base64")
        return {std::move(headers), base64_lines(message)};
    return {std::move(headers), std::string(message)};
}

TestPart mislabelled_attached_message_part(std::string_view message) {
    TestPart part = attached_message_part(message, "base64");
    part.body = std::string(message);
    return part;
}

std::string mail_message(std::string_view from, std::string_view subject,
                         const std::vector<TestPart>& parts) {
    std::string message = "From: " + std::string(from) +
                          "\r\nTo: buh@example.org\r\nSubject: " + std::string(subject) +
                          "\r\nDate: Tue, 5 Mar 2024 10:20:30 +0300\r\nMIME-Version: 1.0\r\n";
    if (parts.size() == 1)
        return message + parts.front().headers + "\r\n" + parts.front().body + "\r\n";
    // A boundary that no part holds, as mailers choose it, so an attached message's own
    // boundary does not end this one.
    std::string boundary(kBoundary);
    auto held = [&](const TestPart& part) {
        return part.headers.contains(boundary) || part.body.contains(boundary);
    };
    for (int suffix = 1; std::ranges::any_of(parts, held); ++suffix)
        boundary = std::string(kBoundary) + std::to_string(suffix);
    message += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    for (const auto& part : parts)
        message += "--" + boundary + "\r\n" + part.headers + "\r\n" + part.body + "\r\n";
    return message + "--" + boundary + "--\r\n";
}

std::string base64_lines(std::string_view bytes) {
    std::string encoded;
    std::size_t line = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        encoded += kBase64Alphabet[group >> 18 & 63];
        encoded += kBase64Alphabet[group >> 12 & 63];
        encoded += i + 1 < bytes.size() ? kBase64Alphabet[group >> 6 & 63] : '=';
        encoded += i + 2 < bytes.size() ? kBase64Alphabet[group & 63] : '=';
        if ((line += 4) == 76) {
            encoded += "\r\n";
            line = 0;
        }
    }
    if (line != 0)
        encoded += "\r\n";
    return encoded;
}

std::string quoted_printable_lines(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    std::size_t line = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            encoded += "\r\n";
            ++i;
            line = 0;
            continue;
        }
        std::string piece(1, static_cast<char>(byte));
        if (byte == '=' || byte < 0x20 || byte > 0x7E)
            piece = {'=', kHex[byte >> 4], kHex[byte & 15]};
        if (line + piece.size() > 75) {
            encoded += "=\r\n";
            line = 0;
        }
        encoded += piece;
        line += piece.size();
    }
    return encoded;
}

std::string statement_fixture(std::string_view account, const std::vector<std::string_view>& extra_lines) {
    std::string account_line = "РасчСчет=" + std::string(account);
    std::vector<std::string_view> lines = {"ВерсияФормата=1.03", "Кодировка=Windows", "ДатаНачала=01.03.2024",
                                           "ДатаКонца=01.03.2024", account_line};
    lines.insert(lines.end(), extra_lines.begin(), extra_lines.end());
    lines.insert(lines.end(),
                 {"СекцияДокумент=Платежное поручение", "Номер=1", "КонецДокумента", "КонецФайла"});
    return statement_text(lines);
}
