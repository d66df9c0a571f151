#include "settings/settings.hpp"

#include <gtest/gtest.h>

TEST(ParseJsonStrict, RefusesWhatOurFilesMustNotHold) {
    const char* refused[] = {
        "\xEF\xBB\xBF{}",       // byte-order mark
        "{} x",                 // trailing text
        "{}{}",                 // two values
        "{\"a\":\"\xff\"}",     // invalid UTF-8
        "{\"a\":\"\\ud800\"}", // lone surrogate
        "{\"a\":1,}",           // trailing comma
        "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_json_strict(text));
    }
    EXPECT_TRUE(parse_json_strict(" \t\r\n{}\n\r\t "));
}

TEST(ParseJsonStrict, KeepsRepeatedKeysAndNumberKinds) {
    auto value = parse_json_strict(R"({"a":1,"a":-1,"b":[5.5,1e2,18446744073709551616,-0,null,true]})");
    ASSERT_TRUE(value) << value.error();
    ASSERT_EQ(value->members.size(), 3u);
    EXPECT_EQ(value->members[0].second.kind, JsonValue::Kind::Unsigned);
    EXPECT_EQ(value->members[1].second.kind, JsonValue::Kind::Negative);
    const auto& items = value->members[2].second.items;
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].kind, JsonValue::Kind::Float);
    EXPECT_EQ(items[1].kind, JsonValue::Kind::Float);
    EXPECT_EQ(items[2].kind, JsonValue::Kind::Float); // beyond 64 bits
    EXPECT_NE(items[3].kind, JsonValue::Kind::Unsigned); // "-0" carries a sign
    EXPECT_EQ(items[4].kind, JsonValue::Kind::Null);
    EXPECT_EQ(items[5].kind, JsonValue::Kind::Bool);
}

TEST(ParseJsonStrict, BoundsNestingDepth) {
    std::string ok(64, '['), deep(65, '[');
    ok += std::string(64, ']');
    deep += std::string(65, ']');
    EXPECT_TRUE(parse_json_strict(ok));
    EXPECT_FALSE(parse_json_strict(deep));
    std::string hostile(1'000'000, '[');
    EXPECT_FALSE(parse_json_strict(hostile));
}

TEST(ParseJsonStrict, ReadsNumbersBeyondADoubleAsFloats) {
    auto value = parse_json_strict(R"({"a\"1e400":"1e400","b":[1e400,-1e400,1e-400,-2.5E+999]})");
    ASSERT_TRUE(value) << value.error();
    ASSERT_EQ(value->members.size(), 2u);
    // Text inside strings is never touched.
    EXPECT_EQ(value->members[0].first, "a\"1e400");
    EXPECT_EQ(value->members[0].second.string, "1e400");
    for (const auto& item : value->members[1].second.items)
        EXPECT_EQ(item.kind, JsonValue::Kind::Float);
    EXPECT_FALSE(parse_json_strict("[1e400x]"));
    EXPECT_FALSE(parse_json_strict("[01e400]"));
}

// A number no double can hold used to make the whole file unreadable, and with it every setting.
TEST(SettingsReaders, SkipUnknownKeysWhateverTheirNumbers) {
    const std::string huge = "1" + std::string(400, '0');
    for (const std::string& number : {std::string("1e400"), std::string("-1e400"), huge, "-" + huge}) {
        SCOPED_TRACE(number);
        auto mail = parse_mail_settings(R"({"port":143,"note":)" + number + "}");
        ASSERT_TRUE(mail) << mail.error();
        EXPECT_EQ(mail->port, 143);

        auto checkpoint = parse_checkpoint(R"({"note":[)" + number + R"(],"last_uid":{"INBOX":7}})");
        ASSERT_TRUE(checkpoint) << checkpoint.error();
        EXPECT_EQ(checkpoint->last_uid.at("INBOX"), 7u);

        auto bank = Settings::deserialize(R"({"redirect_uri":"r","scope":"s","sandbox":true,"x":)" + number +
                                          R"(,"profiles":[{"title":"t","y":{"z":)" + number + "}}]}");
        ASSERT_TRUE(bank) << bank.error();
        EXPECT_EQ(bank->profiles.at(0).title, "t");

        // A known key still takes nothing but its own type.
        EXPECT_FALSE(parse_mail_settings(R"({"port":)" + number + "}"));
    }
}
