#include "settings/settings.hpp"

#include <gtest/gtest.h>

TEST(ParseYmd, ReadsDateTexts) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> day;
    };
    const Case cases[] = {
        {"1970-01-01", 0},
        {"1969-12-31", -1},
        {"0000-01-01", -719528},
        {"2024-01-01", 19723},
        {"2024-03-05", 19787},
        {" \t2024-03-05\u00a0 ", 19787}, // Unicode blanks around it
        {"2024-3-5", 19787},
        {"+2024-+3-+5", 19787},
        {"2024-03-05-extra", 19787},   // pieces after the third are ignored
        {"2024-02-30", 19783},         // counts on into March
        {"2023-02-29", 19417},
        {"2023-02-31", 19419},
        {"2024-03-05T10:00", std::nullopt},
        {"2024-00-01", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-01-00", std::nullopt},
        {"2024-01-32", std::nullopt},
        {"-2024-01-01", std::nullopt}, // empty first piece
        {"2024/01/01", std::nullopt},
        {"05.03.2024", std::nullopt},
        {"2024--01", std::nullopt},
        {"2024-+-01", std::nullopt},
        {"2024- 1-01", std::nullopt},
        {"99999999999999999999-01-01", std::nullopt}, // beyond 64 bits
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_ymd(c.text), c.day);
    }
}

TEST(FormatYmd, WritesPaddedDates) {
    struct Case {
        std::int64_t day;
        std::string_view text;
    };
    const Case cases[] = {{0, "1970-01-01"},       {-1, "1969-12-31"},      {19723, "2024-01-01"},
                          {-719528, "0000-01-01"}, {-719529, "-001-12-31"}, {-354286, "0999-12-31"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_EQ(format_ymd(c.day), c.text);
    }
}

TEST(FormatYmd, RoundTripsEveryDayFromYearZero) {
    // Year 0 to beyond 2400, every day: format then parse gives the day back.
    for (std::int64_t day = -719528; day < 200000; ++day) {
        auto back = parse_ymd(format_ymd(day));
        ASSERT_EQ(back, day) << format_ymd(day);
    }
}

TEST(FormatUtcTimestamp, SplitsDayAndTimeAndClampsBefore1970) {
    EXPECT_EQ(format_utc_timestamp(0), "1970-01-01 00:00:00");
    EXPECT_EQ(format_utc_timestamp(-5), "1970-01-01 00:00:00");
    EXPECT_EQ(format_utc_timestamp(1704067199), "2023-12-31 23:59:59");
    EXPECT_EQ(format_utc_timestamp(1709636645), "2024-03-05 11:04:05");
}

TEST(TrimUnicode, RemovesWhiteSpacePropertyOnly) {
    EXPECT_EQ(trim_unicode("  a b  "), "a b");
    EXPECT_EQ(trim_unicode("\u3000\u2028x\u0085\u00a0"), "x");
    EXPECT_EQ(trim_unicode("\u200bx"), "\u200bx"); // zero-width space is not White_Space
    EXPECT_EQ(trim_unicode("\xff "), "\xff");       // invalid bytes stay
    EXPECT_EQ(trim_unicode(" \t\n"), "");
}

TEST(ParseUnsignedDecimal, DigitsOnlyWithinTheBound) {
    constexpr std::uint64_t kPortMax = 65535;
    struct Case {
        std::string_view text;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", kPortMax, 0},
        {"007", kPortMax, 7},
        {"65535", kPortMax, 65535},
        {"65536", kPortMax, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"+5", UINT64_MAX, std::nullopt},
        {"-0", UINT64_MAX, std::nullopt},
        {" 5", UINT64_MAX, std::nullopt},
        {"5 ", UINT64_MAX, std::nullopt},
        {"", UINT64_MAX, std::nullopt},
        {"1e3", UINT64_MAX, std::nullopt},
        {"\xEF\xBC\x95", UINT64_MAX, std::nullopt}, // a full-width digit five
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_unsigned_decimal(c.text, c.max), c.value);
    }
}
