// Recognising a 1C client-bank exchange file and reading what filing needs from it.
#include "settings/settings.hpp"
#include "statements/statements.hpp"
#include "statements/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace {

constexpr std::string_view kPrefix = "1CClientBankExchange";
constexpr std::string_view kSectionMarker = "СекцияДокумент=";
// Bank clients of this family write their own program's name as the sender, not the bank's.
constexpr std::string_view kGenericSender = "банк клиент онлайн";

struct BankKeywords {
    std::array<std::string_view, 5> keywords; // unused slots stay empty
    std::string_view display_name;
};

// Row order decides between names that hold keywords of two banks. A keyword counts only where a
// word begins: "т-банк" is also the end of "Интернет-банк".
constexpr std::array<BankKeywords, 9> kBankKeywords = {{
    {{"тбанк", "т-банк", "тинькофф", "tbank", "tinkoff"}, "Т-Банк"},
    {{"сбер"}, "Сбербанк"},
    {{"втб"}, "ВТБ"},
    {{"альфа"}, "Альфа-Банк"},
    {{"газпромбанк"}, "Газпромбанк"},
    {{"россельхоз"}, "Россельхозбанк"},
    {{"райффайзен"}, "Райффайзенбанк"},
    {{"промсвязь", "псб"}, "ПСБ"},
    {{"открытие"}, "Открытие"},
}};

struct FileNameCode {
    std::string_view code;
    std::string_view display_name;
};

constexpr std::array<FileNameCode, 9> kFileNameCodes = {{
    {"VTB", "ВТБ"},
    {"TBANK", "Т-Банк"},
    {"TINKOFF", "Т-Банк"},
    {"SBER", "Сбербанк"},
    {"ALFA", "Альфа-Банк"},
    {"GAZPROMBANK", "Газпромбанк"},
    {"PSB", "ПСБ"},
    {"RSHB", "Россельхозбанк"},
    {"RAIFFEISEN", "Райффайзенбанк"},
}};

// Calls visit(line) for each line, without its "\n" or the "\r" before it, until visit
// returns false. Text after the last "\n" is a line only when it is not empty.
template <class Visit> void for_each_line(std::string_view text, Visit&& visit) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        std::string_view line;
        if (newline) {
            line = std::string_view(p, static_cast<std::size_t>(newline - p));
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            p = newline + 1;
        } else {
            line = std::string_view(p, static_cast<std::size_t>(end - p));
            p = end;
        }
        if (!visit(line)) return;
    }
}

std::optional<std::string> find_key_value(std::string_view text, std::string_view key) {
    std::optional<std::string> value;
    for_each_line(text, [&](std::string_view line) {
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') return true;
        auto trimmed = trim_unicode(line.substr(key.size() + 1));
        if (!trimmed.empty()) value = std::string(trimmed);
        return false; // the first line with the key decides, even when its value is empty
    });
    return value;
}

std::uint64_t count_documents(std::string_view text) {
    std::uint64_t count = 0;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with(kSectionMarker)) ++count;
        return true;
    });
    return count;
}

// A skipping search rather than string_view::find: the marker's first byte starts most Cyrillic
// letters, so a search for that byte first stops at nearly every character.
std::size_t find_marker(std::string_view text, std::size_t from) {
    if (from >= text.size()) return std::string_view::npos;
    static const std::boyer_moore_horspool_searcher searcher(kSectionMarker.begin(), kSectionMarker.end());
    const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), searcher);
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

struct OwnerSection {
    std::optional<std::string> owner;
    std::optional<std::string> owner_inn;
    std::optional<std::string> bank;
};

std::optional<std::string> find_either(std::string_view section, std::string_view key, std::string_view fallback) {
    auto value = find_section_value(section, key);
    return value ? value : find_section_value(section, fallback);
}

// The first document where the statement's own account pays (checked first) or receives.
std::optional<OwnerSection> find_owner_section(std::string_view text, std::string_view account) {
    std::size_t marker = find_marker(text, 0);
    while (marker != std::string_view::npos) {
        std::size_t start = marker + kSectionMarker.size();
        std::size_t next = find_marker(text, start);
        std::string_view section =
            text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        auto payer = find_either(section, "ПлательщикРасчСчет", "ПлательщикСчет");
        auto payee = find_either(section, "ПолучательРасчСчет", "ПолучательСчет");
        std::string_view role = payer == account ? "Плательщик" : payee == account ? "Получатель" : "";
        if (!role.empty()) {
            std::string key(role);
            return OwnerSection{find_section_value(section, key), find_section_value(section, key + "ИНН"),
                                find_section_value(section, key + "Банк1")};
        }
        marker = next;
    }
    return std::nullopt;
}

std::optional<std::string> bank_from_file_name(std::string_view file_name) {
    std::string upper = to_upper_unicode(file_name);
    for (const auto& row : kFileNameCodes) {
        if (upper.starts_with(row.code) || upper.contains("_" + std::string(row.code) + "_"))
            return std::string(row.display_name);
    }
    return std::nullopt;
}

std::optional<std::string> name_bank(const std::optional<OwnerSection>& owner_section,
                                     const std::optional<std::string>& sender, std::string_view file_name) {
    const std::optional<std::string> no_bank;
    const auto& section_bank = owner_section ? owner_section->bank : no_bank;
    if (section_bank) {
        if (auto name = normalize_bank_name(*section_bank)) return name;
    }
    if (auto name = bank_from_file_name(file_name)) return name;
    if (sender && !to_lower_unicode(*sender).contains(kGenericSender)) {
        if (auto name = normalize_bank_name(*sender)) return name;
    }
    return section_bank;
}

} // namespace

std::optional<std::string> find_header_value(std::string_view text, std::string_view key) {
    return find_key_value(text, key);
}

std::optional<std::string> find_section_value(std::string_view section, std::string_view key) {
    return find_key_value(section, key);
}

std::optional<std::string> normalize_bank_name(std::string_view name) {
    std::string lower = to_lower_unicode(name);
    for (const auto& row : kBankKeywords) {
        for (auto keyword : row.keywords) {
            if (keyword.empty()) continue;
            for (auto at = lower.find(keyword); at != std::string::npos; at = lower.find(keyword, at + 1))
                if (starts_word_at(lower, at)) return std::string(row.display_name);
        }
    }
    return std::nullopt;
}

std::optional<StatementInfo> parse_1c_statement(std::string_view bytes, std::string_view file_name) {
    if (!bytes.starts_with(kPrefix)) return std::nullopt;
    // Valid UTF-8 is read in place; anything else is a Windows-1251 file and decoded once.
    std::string decoded;
    std::string_view text = bytes;
    if (!is_valid_utf8(bytes)) {
        decoded = decode_windows_1251(bytes);
        text = decoded;
    }

    StatementInfo info;
    info.account = find_header_value(text, "РасчСчет");
    info.sender = find_header_value(text, "Отправитель");
    info.operation_count = count_documents(text);
    std::optional<OwnerSection> owner_section;
    if (info.account) owner_section = find_owner_section(text, *info.account);
    if (owner_section) {
        info.owner = owner_section->owner;
        info.owner_inn = owner_section->owner_inn;
    }
    info.bank = name_bank(owner_section, info.sender, file_name);
    info.period_start = find_header_value(text, "ДатаНачала");
    info.period_end = find_header_value(text, "ДатаКонца");
    return info;
}
