/*
 * Turns statement text and file names into a StatementInfo and checks each field, then checks the
 * key lookups and bank naming on their own. Most tests walk a table of cases, and SCOPED_TRACE
 * adds the row's name to a failure. Rows built with statement_text begin with the format's prefix
 * and end their lines with CR LF; raw strings are used where the prefix or the line breaks are
 * themselves under test. Tests share no state, so their order does not matter.
 */
#include "statements/fixtures.hpp"
#include "statements/statements.hpp"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// A small but complete statement: the account pays in the first document and receives in the second.
std::string typical_statement() {
    // The account equals ПлательщикСчет of the first document, so the owner, the INN and the bank
    // must come from its Плательщик lines. The payee's АО "АЛЬФА-БАНК" shows up if the wrong side
    // is read. The second document carries accounts but no names, so it adds only to the operation
    // count.
    return statement_text({
        "ВерсияФормата=1.03",
        "Кодировка=Windows",
        "Отправитель=СберБизнес",
        "ДатаНачала=01.02.2024",
        "ДатаКонца=29.02.2024",
        "РасчСчет=40702810000000000001",
        "СекцияДокумент=Платежное поручение",
        "Номер=1",
        "ПлательщикСчет=40702810000000000001",
        "Плательщик=ООО \"Ромашка\"",
        "ПлательщикИНН=7700000001",
        "ПлательщикБанк1=ПАО СБЕРБАНК",
        "ПолучательСчет=40702810999999999999",
        "Получатель=ИП Иванов",
        "ПолучательИНН=500000000002",
        "ПолучательБанк1=АО \"АЛЬФА-БАНК\"",
        "КонецДокумента",
        "СекцияДокумент=Платежное поручение",
        "Номер=2",
        "ПлательщикСчет=40702810888888888888",
        "ПолучательСчет=40702810000000000001",
        "КонецДокумента",
        "КонецФайла",
    });
}

} // namespace

// One expected value serves all rows, so the encoding of the bytes must leave no trace in the
// parsed strings, which are UTF-8 in every case.
TEST(ParseStatement, ReadsStatementInEitherEncoding) {
    StatementInfo expected;
    expected.account = "40702810000000000001";
    expected.sender = "СберБизнес";
    expected.bank = "Сбербанк"; // from "ПАО СБЕРБАНК": Cyrillic capitals must fold
    expected.period_start = "01.02.2024";
    expected.period_end = "29.02.2024";
    expected.owner = "ООО \"Ромашка\"";
    expected.owner_inn = "7700000001";
    expected.operation_count = 2;

    struct Case {
        std::string name;
        std::string bytes;
    };
    // The NUL is appended as a char, because text taken from a plain literal would end at it. The
    // added line follows КонецФайла and its key fills no expected field, so the result stays the
    // same.
    const Case cases[] = {
        {"utf-8", typical_statement()},
        {"windows-1251", to_windows_1251(typical_statement())},
        // A NUL is valid UTF-8; it must not push the file into the Windows-1251 road.
        {"utf-8 with NUL", typical_statement() + "Комментарий="s + '\0' + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_1c_statement(c.bytes, "statement.txt"), expected);
    }
}

// The prefix is 20 bytes long and must stand at offset 0 exactly as written. One byte less,
// another letter case, a byte-order mark or a blank before it gives no statement, while the bytes
// after it may be anything.
TEST(ParseStatement, PrefixAloneDecides) {
    struct Case {
        std::string name;
        std::string bytes;
        bool statement;
    };
    // The literal with the byte-order mark is split because a hex escape takes in every hex digit
    // that follows, so "\xbf1C" would be read as one number. The s suffix keeps what comes after
    // \x00 in the binary row.
    const Case cases[] = {
        {"prefix only", "1CClientBankExchange", true},
        {"prefix then binary", "1CClientBankExchange\xff\xfe\x00garbage"s, true},
        {"19 bytes", "1CClientBankExchang", false},
        {"lower-case c", "1cClientBankExchange\r\n", false},
        {"after a byte-order mark", "\xef\xbb\xbf" "1CClientBankExchange\r\n", false},
        {"after a blank", " 1CClientBankExchange\r\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = parse_1c_statement(c.bytes, "x.txt");
        EXPECT_EQ(info.has_value(), c.statement);
    }
    // The file name x.txt offers no bank code and no account, so nothing fills a field. A
    // StatementInfo with default fields still means "this is a statement", unlike an empty result.
    EXPECT_EQ(parse_1c_statement("1CClientBankExchange", "x.txt"), StatementInfo{});
}

// Both lookups must give the same answer for these rows. A line matches only if it starts with the
// key and "=" follows at once. The first such line settles the result: if its value is empty after
// trimming, the answer is nullopt and a later 42 is not looked at.
TEST(KeyLookup, FirstLineStartingWithKeyDecides) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> value;
    };
    // In "РасчСчетОсн=1" the key is followed by "О" and not "=", so the line is passed over and
    // the next one gives 2. The value runs from the first "=" to the line's end, which keeps "a=b"
    // whole.
    const Case cases[] = {
        {"plain", "РасчСчет=42\r\n", "42"},
        {"line feeds only", "Дата=1\nРасчСчет=42\nX=1", "42"},
        {"last line without line break", "X=1\r\nРасчСчет=42", "42"},
        {"Unicode blanks trimmed", "РасчСчет=\u00a0 42\u3000\t\r\n", "42"},
        {"value holding =", "РасчСчет=a=b\r\n", "a=b"},
        {"first empty value hides a later one", "РасчСчет=\r\nРасчСчет=42\r\n", std::nullopt},
        {"blank-only value", "РасчСчет=  \r\nРасчСчет=42\r\n", std::nullopt},
        {"leading blank", " РасчСчет=42\r\n", std::nullopt},
        {"longer key with the same ending", "ПлательщикРасчСчет=1\r\nРасчСчет=2\r\n", "2"},
        {"longer key with the same start", "РасчСчетОсн=1\r\nРасчСчет=2\r\n", "2"},
        {"blank before =", "РасчСчет =42\r\n", std::nullopt},
        {"absent", "Счет=42\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_header_value(c.text, "РасчСчет"), c.value);
        EXPECT_EQ(find_section_value(c.text, "РасчСчет"), c.value);
    }
}

// The owner is found through the account: the first section where the payer's or else the payee's
// account equals the header's РасчСчет is taken, and the name and INN are read from that same
// side. A missing INN stays empty and is not borrowed from elsewhere.
TEST(ParseStatement, FindsOwnerSectionAndRole) {
    struct Case {
        std::string name;
        std::vector<std::string_view> lines;
        std::optional<std::string> owner;
        std::optional<std::string> owner_inn;
    };
    // A filled ПлательщикРасчСчет hides ПлательщикСчет: 222 is compared with 111, fails, and the
    // matching 111 is not tried. An empty one counts as absent, so 111 is used. Where the name
    // stands after the next marker, the account matches in one section and the name lies in
    // another, so no owner results.
    const Case cases[] = {
        {"payer wins when both match",
         {"РасчСчет=111", "СекцияДокумент=П", "ПлательщикСчет=111", "Плательщик=Мы", "ПлательщикИНН=1",
          "ПолучательСчет=111", "Получатель=Тоже мы", "ПолучательИНН=2"},
         "Мы", "1"},
        {"payee",
         {"РасчСчет=111", "СекцияДокумент=П", "ПлательщикСчет=222", "Плательщик=Они", "ПолучательСчет=111",
          "Получатель=Мы", "ПолучательИНН=2"},
         "Мы", "2"},
        {"first matching section",
         {"РасчСчет=111", "СекцияДокумент=П", "ПлательщикСчет=222", "Плательщик=Они", "СекцияДокумент=П",
          "ПлательщикСчет=111", "Плательщик=Мы"},
         "Мы", std::nullopt},
        {"РасчСчет key preferred over Счет",
         {"РасчСчет=111", "СекцияДокумент=П", "ПлательщикРасчСчет=222", "ПлательщикСчет=111", "Плательщик=Они"},
         std::nullopt, std::nullopt},
        {"empty РасчСчет key falls back to Счет",
         {"РасчСчет=111", "СекцияДокумент=П", "ПлательщикРасчСчет=", "ПлательщикСчет=111", "Плательщик=Мы"},
         "Мы", std::nullopt},
        {"marker inside a line opens a section",
         {"РасчСчет=111", "Комментарий=см. СекцияДокумент=П", "ПлательщикСчет=111", "Плательщик=Мы"}, "Мы",
         std::nullopt},
        {"section stops at the next marker",
         {"РасчСчет=111", "СекцияДокумент=П", "ПлательщикСчет=111", "СекцияДокумент=П", "Плательщик=Чужой"},
         std::nullopt, std::nullopt},
        {"no account, no owner",
         {"СекцияДокумент=П", "ПлательщикСчет=111", "Плательщик=Мы", "ПлательщикИНН=1"}, std::nullopt,
         std::nullopt},
        {"no matching section", {"РасчСчет=111", "СекцияДокумент=П", "ПлательщикСчет=222", "Плательщик=Они"},
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = parse_1c_statement(statement_text(c.lines), "x.txt");
        // ASSERT and not EXPECT, since the next lines dereference info. A failure here also skips
        // the rows that follow.
        ASSERT_TRUE(info);
        EXPECT_EQ(info->owner, c.owner);
        EXPECT_EQ(info->owner_inn, c.owner_inn);
    }
}

// Counting is stricter than the search for the owner's section, which accepts a marker inside a
// line. Here Б sits within a value and В follows a blank, so only А and Г count.
TEST(ParseStatement, CountsOnlyMarkersAtLineStart) {
    auto text = statement_text({"СекцияДокумент=А", "Комментарий=СекцияДокумент=Б", " СекцияДокумент=В",
                                "СекцияДокумент=Г"});
    auto info = parse_1c_statement(text, "x.txt");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->operation_count, 2u);
}

// The first source with an answer names the bank: a known bank on the account's side of the
// matching section, a code in the file name, a known sender, and last the section's bank as it is
// written.
TEST(ParseStatement, NamesBankInChainOrder) {
    // normalize_bank_name does not know this name, so it lets the later sources speak and appears
    // in the result only when they all fail.
    const std::string_view unknown_bank = "ПолучательБанк1=ООО КБ Ромашка";
    struct Case {
        std::string name;
        std::vector<std::string_view> lines;
        std::string file_name;
        std::optional<std::string> bank;
    };
    // TBANK_VTB_1.txt gives ВТБ, so the leftmost code does not simply win. The sender "БАНК КЛИЕНТ
    // ОНЛАЙН (Сбер)" holds a bank's keyword but is passed over as a generic program, which leaves
    // the raw section bank. Rows without lines have only the prefix as text, so the file name
    // alone can answer.
    const Case cases[] = {
        {"known section bank before file name",
         {"РасчСчет=1", "СекцияДокумент=П", "ПолучательСчет=1", "ПолучательБанк1=Банк ВТБ (ПАО)"},
         "выписка_SBER_1.txt", "ВТБ"},
        {"file name code between underscores", {"РасчСчет=1", "СекцияДокумент=П", "ПолучательСчет=1", unknown_bank},
         "выписка_SBER_2024.txt", "Сбербанк"},
        {"file name beginning with the code", {}, "sberbank.txt", "Сбербанк"},
        {"earlier row between underscores beats a later row at the start", {}, "TBANK_VTB_1.txt", "ВТБ"},
        {"code before a full stop", {}, "report_psb.txt", std::nullopt},
        {"the whole name, folders included, must begin with the code", {}, "выписки/sber.txt", std::nullopt},
        {"file name before sender", {"Отправитель=Альфа-Бизнес"}, "VTB.txt", "ВТБ"},
        {"known sender", {"Отправитель=ВТБ Бизнес", "РасчСчет=1", "СекцияДокумент=П", "ПолучательСчет=1", unknown_bank},
         "x.txt", "ВТБ"},
        {"generic client program as sender",
         {"Отправитель=БАНК КЛИЕНТ ОНЛАЙН (Сбер)", "РасчСчет=1", "СекцияДокумент=П", "ПолучательСчет=1",
          unknown_bank},
         "x.txt", "ООО КБ Ромашка"},
        {"raw section bank last", {"Отправитель=1С:Бухгалтерия", "РасчСчет=1", "СекцияДокумент=П",
                                   "ПолучательСчет=1", unknown_bank}, "x.txt", "ООО КБ Ромашка"},
        {"section bank of another account is not used",
         {"РасчСчет=1", "СекцияДокумент=П", "ПолучательСчет=2", "ПолучательБанк1=ПАО Сбербанк"}, "x.txt",
         std::nullopt},
        {"nothing", {"Отправитель=1С:Бухгалтерия"}, "x.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = parse_1c_statement(statement_text(c.lines), c.file_name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->bank, c.bank);
    }
}

// The name of each case is also the input. When two banks match, their rank decides and not their
// place in the text: "ВТБ и Т-Банк" gives Т-Банк, "Сбер и ВТБ" gives Сбербанк. Reordering the rows
// of the bank table changes results.
TEST(NormalizeBankName, FirstMatchingRowGivesTheName) {
    struct Case {
        std::string name;
        std::optional<std::string> bank;
    };
    // Folded to lower case, "интернет-банк" contains "т-банк", "кредитбанк" contains "тбанк" and
    // "westbank" contains "tbank". A plain substring search would call them all Т-Банк, even
    // "Интернет-банк ВТБ", as Т-Банк ranks before ВТБ. A keyword may still begin a longer word, as
    // in "СберБизнес".
    const Case cases[] = {
        {"ПАО Сбербанк", "Сбербанк"},
        {"ПАО СБЕРБАНК", "Сбербанк"},
        {"АО «Альфа-Банк»", "Альфа-Банк"},
        {"Промсвязьбанк", "ПСБ"},
        {"ПАО «ПСБ»", "ПСБ"},
        {"Банк ВТБ (ПАО)", "ВТБ"},
        {"ПАО Банк «ФК Открытие»", "Открытие"},
        {"АО «ТБанк»", "Т-Банк"},
        {"АО «Т-Банк»", "Т-Банк"},
        {"ТИНЬКОФФ БАНК", "Т-Банк"},
        {"Tinkoff Bank", "Т-Банк"},
        {"Газпромбанк (АО)", "Газпромбанк"},
        {"АО Россельхозбанк", "Россельхозбанк"},
        {"АО Райффайзенбанк", "Райффайзенбанк"},
        {"Сбер и ВТБ", "Сбербанк"},
        {"ВТБ и Т-Банк", "Т-Банк"},
        {"ООО КБ Ромашка", std::nullopt},
        {"", std::nullopt},
        // Spellings as statements and senders write them.
        {"АО \"ТБанк\"", "Т-Банк"},
        {"АО \"Тинькофф Банк\"", "Т-Банк"},
        {"TBANK", "Т-Банк"},
        {"АО \"АЛЬФА-БАНК\"", "Альфа-Банк"},
        {"ПАО \"Промсвязьбанк\"", "ПСБ"},
        {"ПСБ", "ПСБ"},
        {"СберБизнес", "Сбербанк"},
        {"ВТБ Бизнес-онлайн", "ВТБ"},
        {"Филиал №7701 Банка ВТБ (ПАО)", "ВТБ"},
        {"АО «Райффайзенбанк»", "Райффайзенбанк"},
        // A keyword inside a word is not a bank's name.
        {"Интернет-банк ВТБ", "ВТБ"},
        {"АО Интернет-Банк", std::nullopt},
        {"ООО «Кредит-Банк»", std::nullopt},
        {"АО Инвест-Банк", std::nullopt},
        {"АО «Кредитбанк»", std::nullopt},
        {"Westbank", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_bank_name(c.name), c.bank);
    }
}
