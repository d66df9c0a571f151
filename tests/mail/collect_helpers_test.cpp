#include "mail/collect.hpp"

#include <gtest/gtest.h>
#include <numeric>

using namespace std::literals;
using Uids = std::vector<std::uint32_t>;

namespace {
Uids range(std::uint32_t first, std::uint32_t last) {
    Uids uids(last - first + 1);
    std::iota(uids.begin(), uids.end(), first);
    return uids;
}
} // namespace

TEST(ChooseMessages, FollowsCheckpointLimitAndCap) {
    struct Case {
        std::string_view name;
        Uids uids;
        std::optional<std::uint32_t> stored;
        bool force_all;
        std::uint64_t limit;
        Uids chosen;
    };
    const Case cases[] = {
        {"first run reads the last limit", range(1, 50), std::nullopt, false, 20, range(31, 50)},
        {"checkpoint reads what is newer", range(1, 150), 100, false, 20, range(101, 150)},
        {"forced run ignores the checkpoint", range(1, 150), 100, true, 20, range(131, 150)},
        {"limit beyond the mailbox", range(1, 3), std::nullopt, false, 20, range(1, 3)},
        {"limit zero", range(1, 3), std::nullopt, false, 0, {}},
        {"huge limit", range(1, 3), std::nullopt, true, UINT64_MAX, range(1, 3)},
        {"unordered answer read from the lowest UID up", {9, 3, 12, 5}, 4, false, 20, {5, 9, 12}},
        {"last limit of an unordered answer", {9, 2, 7, 5}, std::nullopt, false, 2, {7, 9}},
        {"cap of a backlog", range(1, 300), 0, false, 20, range(101, 300)},
        {"cap of a large limit", range(1, 300), std::nullopt, false, 1000, range(101, 300)},
        {"empty mailbox", {}, 7, false, 20, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_messages(c.uids, c.stored, c.force_all, c.limit), c.chosen);
    }
}

TEST(DecodeQuotedPrintable, DecodesEscapesAndDropsSoftBreaks) {
    struct Case {
        std::string_view encoded;
        std::string_view decoded;
    };
    const Case cases[] = {
        {"=C2=e0 =3D", "\xC2\xE0 ="},
        {"long=\r\nline=\nnext=\rend", "longlinenextend"},
        {"hard\r\nbreak", "hard\r\nbreak"},
        {"=G1 =4 tail=", "=G1 =4 tail="},
        {"=", "="},
        {"==41", "=A"},
        {"\xF0\x00\xFF"sv, "\xF0\x00\xFF"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(decode_quoted_printable(c.encoded), c.decoded);
    }
}

TEST(DecodeBase64Strict, NeedsExactPadding) {
    struct Case {
        std::string_view text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"0MDg", "\xD0\xC0\xE0"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"QQ=", std::nullopt},
        {"QQ", std::nullopt},
        {"Q===", std::nullopt},
        {"QU=I", std::nullopt},
        {"QQ==QUJD", std::nullopt},
        {"QUJ-", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_base64_strict(c.text), c.bytes);
    }
    EXPECT_EQ(keep_base64_chars("QU\r\nJD =\t\x01-_.!"), "QUJD=");
}

TEST(UndoTransferEncoding, KeepsTheBytesOfThePart) {
    struct Case {
        std::string_view raw;
        std::optional<std::string_view> encoding;
        std::string_view bytes;
    };
    const Case cases[] = {
        {"=C2=FB=EF=E8=F1=EA=E0 =\r\n1", " Quoted-Printable\t", "\xC2\xFB\xEF\xE8\xF1\xEA\xE0 1"},
        {"wvvv6PHq\r\n4A==\r\n", "BASE64", "\xC2\xFB\xEF\xE8\xF1\xEA\xE0"},
        // Broken Base64 is handed on as it stands rather than lost.
        {"wvvv6PHq4A=\r\n", "base64", "wvvv6PHq4A=\r\n"},
        {"as =C2 is", "8bit", "as =C2 is"},
        {"\xC2\xFB", std::nullopt, "\xC2\xFB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(undo_transfer_encoding(c.raw, c.encoding), c.bytes);
    }
}

TEST(BankHintForAddress, MatchesTheBanksOwnDomains) {
    struct Case {
        std::optional<std::string_view> address;
        std::optional<std::string> bank;
    };
    const Case cases[] = {
        {"Statements@SberBank.ru", "Сбербанк"},
        {"noreply@mail.tbank.ru", "Т-Банк"},
        {"info@tochka.com", "Точка"},
        {"a\"@\"b@vtb.ru", "ВТБ"},
        {"open.ru", "Открытие"},
        {"x@notsber.ru", std::nullopt},
        {"x@sberbank.ru.example.com", std::nullopt},
        {"x@example.com", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address.value_or("-")));
        EXPECT_EQ(bank_hint_for_address(c.address), c.bank);
    }
}

TEST(IsStatementCandidate, ByNameOrByContent) {
    struct Case {
        std::string_view name;
        std::string_view bytes;
        bool candidate;
    };
    const Case cases[] = {
        {"a.TXT", "", true},
        {"archive.Zip", "", true},
        {"s.bin", "1CClientBankExchange\r\nВерсияФормата=1.03", true},
        {"attachment.bin", "1CClientBankExchange", true},
        {"s.bin", "1CClientBankExchang", false},
        {"s.bin", "1cClientBankExchange...", false},
        {"report.txt.pdf", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_statement_candidate(c.name, c.bytes), c.candidate);
    }
}

TEST(RunCheckpoint, RisesOnlyUntilTheFirstFailure) {
    RunCheckpoint fresh(std::nullopt);
    EXPECT_EQ(fresh.raised(), std::nullopt);
    fresh.message_closed(31);
    fresh.message_closed(32);
    EXPECT_EQ(fresh.raised(), 32u);

    RunCheckpoint failing(100);
    failing.message_closed(101);
    failing.message_closed(102);
    failing.message_failed();
    failing.message_closed(104);
    EXPECT_TRUE(failing.failed());
    EXPECT_EQ(failing.raised(), 102u);

    // A forced run over older messages never lowers what was stored.
    RunCheckpoint forced(150);
    forced.message_closed(131);
    EXPECT_EQ(forced.raised(), std::nullopt);

    RunCheckpoint failed_first(100);
    failed_first.message_failed();
    failed_first.message_closed(101);
    EXPECT_EQ(failed_first.raised(), std::nullopt);
}
