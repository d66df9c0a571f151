// The rules of a collection run that need no server: which messages, which bytes, which bank.
#include "mail/collect.hpp"
#include "mail/mail_text.hpp"

#include <algorithm>
#include <array>

namespace {

struct SenderBank {
    std::string_view name;
    std::array<std::string_view, 2> domains; // an empty second domain is unused
};

// The banks' own mail domains, consulted row by row.
constexpr std::array<SenderBank, 11> kSenderBankTable = {{
    {"Т-Банк", {"tbank.ru", "tinkoff.ru"}},
    {"ВТБ", {"vtb.ru", ""}},
    {"Сбербанк", {"sberbank.ru", "sber.ru"}},
    {"Альфа-Банк", {"alfabank.ru", "alfabank.com"}},
    {"Газпромбанк", {"gazprombank.ru", ""}},
    {"ПСБ", {"psbank.ru", ""}},
    {"Россельхозбанк", {"rshb.ru", ""}},
    {"Райффайзенбанк", {"raiffeisen.ru", ""}},
    {"Открытие", {"open.ru", ""}},
    {"Точка", {"tochka.com", "tochka.ru"}},
    {"МКБ", {"mkb.ru", ""}},
}};

} // namespace

std::vector<std::uint32_t> uids_after_checkpoint(const std::vector<std::uint32_t>& uids,
                                                 std::uint32_t stored) {
    std::vector<std::uint32_t> after;
    std::ranges::copy_if(uids, std::back_inserter(after), [&](std::uint32_t uid) { return uid > stored; });
    return after;
}

std::vector<std::uint32_t> last_uids_ascending(const std::vector<std::uint32_t>& uids, std::uint64_t limit) {
    std::size_t keep = limit < uids.size() ? static_cast<std::size_t>(limit) : uids.size();
    return {uids.end() - static_cast<std::ptrdiff_t>(keep), uids.end()};
}

std::vector<std::uint32_t> choose_messages(std::vector<std::uint32_t> uids,
                                           std::optional<std::uint32_t> stored, bool force_all,
                                           std::uint64_t limit) {
    // A search answer need not be ordered. The checkpoint stops at the first failed message and
    // covers every UID below it, so the messages must be read from the lowest UID up, or a failed
    // one could end up below the checkpoint and never be read again.
    std::ranges::sort(uids);
    auto chosen =
        stored && !force_all ? uids_after_checkpoint(uids, *stored) : last_uids_ascending(uids, limit);
    if (chosen.size() > kMaxMessagesPerRun)
        chosen.erase(chosen.begin(), chosen.end() - kMaxMessagesPerRun);
    return chosen;
}

std::string keep_base64_chars(std::string_view bytes) {
    std::string kept;
    kept.reserve(bytes.size());
    for (char c : bytes)
        if (base64_value(c) >= 0 || c == '=')
            kept += c;
    return kept;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t quad = 0; quad < text.size(); quad += 4) {
        bool last = quad + 4 == text.size();
        std::size_t padding = 0;
        if (last)
            padding = text[quad + 3] != '=' ? 0 : text[quad + 2] != '=' ? 1 : 2;
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            int value = i < 4 - padding ? base64_value(text[quad + i]) : 0;
            if (value < 0)
                return std::nullopt; // '=' inside the text or a stray byte
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        bytes += static_cast<char>(group >> 16 & 0xFF);
        if (padding < 2)
            bytes += static_cast<char>(group >> 8 & 0xFF);
        if (padding < 1)
            bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

std::string decode_quoted_printable(std::string_view bytes) {
    std::string decoded;
    decoded.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '=') {
            decoded += bytes[i];
            continue;
        }
        std::string_view rest = bytes.substr(i + 1);
        if (rest.size() >= 2 && hex_digit_value(rest[0]) >= 0 && hex_digit_value(rest[1]) >= 0) {
            decoded += static_cast<char>(hex_digit_value(rest[0]) * 16 + hex_digit_value(rest[1]));
            i += 2;
        } else if (rest.starts_with("\r\n")) {
            i += 2;
        } else if (rest.starts_with('\n') || rest.starts_with('\r')) {
            i += 1;
        } else {
            decoded += '=';
        }
    }
    return decoded;
}

std::string undo_transfer_encoding(std::string_view raw_body,
                                   std::optional<std::string_view> transfer_encoding) {
    std::string encoding;
    if (transfer_encoding) {
        encoding = ascii_lower(trim_unicode(*transfer_encoding));
    }
    if (encoding == "quoted-printable")
        return decode_quoted_printable(raw_body);
    if (encoding == "base64") {
        if (auto decoded = decode_base64_strict(keep_base64_chars(raw_body)))
            return std::move(*decoded);
    }
    return std::string(raw_body);
}

std::optional<std::string> bank_hint_for_address(std::optional<std::string_view> address) {
    if (!address)
        return std::nullopt;
    std::string lower = ascii_lower(*address);
    std::size_t at = lower.rfind('@');
    std::string_view domain =
        at == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(at + 1);
    for (const auto& row : kSenderBankTable) {
        for (std::string_view bank_domain : row.domains) {
            if (!bank_domain.empty() && is_domain_or_subdomain(domain, bank_domain))
                return std::string(row.name);
        }
    }
    return std::nullopt;
}

bool is_statement_candidate(std::string_view name, std::string_view bytes) {
    std::string lower = ascii_lower(name);
    return lower.ends_with(".txt") || lower.ends_with(".zip") || bytes.starts_with(kStatementPrefix);
}
