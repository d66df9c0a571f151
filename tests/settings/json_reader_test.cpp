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
