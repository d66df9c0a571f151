#include "support/test_env.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {
MailSettings load_from(const TempDir& dir, std::string_view text) {
    EXPECT_TRUE(write_file_whole(dir.path() / "mail_config.json", text));
    return load_mail_settings(dir.path());
}
} // namespace

TEST(MailSettingsFile, LoadAppliesDefaultsAndFixes) {
    TempDir dir;
    EXPECT_EQ(load_mail_settings(dir.path()), MailSettings{}); // no file
    EXPECT_EQ(load_from(dir, "{}"), MailSettings{});
    auto fixed = load_from(dir, R"({"port":0,"limit":0,"auto_minutes":0,"mailbox":"","host":"","user":" u "})");
    EXPECT_EQ(fixed.port, 993);
    EXPECT_EQ(fixed.limit, 20u);
    EXPECT_EQ(fixed.auto_minutes, 60u);
    EXPECT_EQ(fixed.mailbox, "INBOX");
    EXPECT_EQ(fixed.host, kDefaultMailHost);
    EXPECT_EQ(fixed.user, " u "); // texts are kept as read
    EXPECT_EQ(load_from(dir, R"({"mailbox":"  ","comment":{"x":[1]}})").mailbox, "  ");
}

TEST(MailSettingsFile, AnyViolationGivesAllDefaults) {
    const char* refused[] = {
        R"({"host":"h","port":70000})", R"({"host":"h","limit":-1})",  R"({"host":"h","auto_minutes":5.5})",
        R"({"host":"h","port":"993"})", R"({"host":null})",             R"({"host":"h","host":"i"})",
        R"({"auto_enabled":1})",        "\xEF\xBB\xBF{\"host\":\"h\"}", R"({"host":"h"} trailing)",
        R"(["h"])",                     R"({"limit":1e1})",
    };
    TempDir dir;
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_mail_settings(text));
        EXPECT_EQ(load_from(dir, text), MailSettings{});
    }
    EXPECT_EQ(load_from(dir, R"({"port":65535,"limit":18446744073709551615})").port, 65535);
}

TEST(MailSettingsFile, SavesExactBytesOwnerOnlyAndLoadsBack) {
    TempDir dir;
    MailSettings settings;
    settings.host = "imap.example.org";
    settings.user = "бух\"галтер";
    settings.password = "p\\w\x01";
    settings.output_dir = "C:/Выписки";
    settings.auto_enabled = false;
    ASSERT_TRUE(save_mail_settings(settings, dir.path()));
    EXPECT_EQ(read_file_whole(dir.path() / "mail_config.json").value(),
              "{\n"
              "  \"host\": \"imap.example.org\",\n"
              "  \"port\": 993,\n"
              "  \"user\": \"бух\\\"галтер\",\n"
              "  \"password\": \"p\\\\w\\u0001\",\n"
              "  \"mailbox\": \"INBOX\",\n"
              "  \"limit\": 20,\n"
              "  \"output_dir\": \"C:/Выписки\",\n"
              "  \"auto_enabled\": false,\n"
              "  \"auto_minutes\": 60\n"
              "}");
    EXPECT_TRUE(is_owner_only(dir.path() / "mail_config.json"));
    EXPECT_EQ(load_mail_settings(dir.path()), settings);
}

TEST(MailSettingsFile, SaveFailureNamesTheFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "mail_config.json" / "x");
    auto saved = save_mail_settings(MailSettings{}, dir.path());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("не удалось сохранить mail_config.json: ")) << saved.error();
}

TEST(CheckpointFile, ReadsStrictlyAndWritesSorted) {
    auto read = parse_checkpoint(R"({"other":[1],"last_uid":{"INBOX":7,"Архив":4294967295,"INBOX":9}})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->last_uid.at("INBOX"), 9u); // a repeated mailbox keeps the later value
    EXPECT_EQ(read->last_uid.at("Архив"), 4294967295u);
    EXPECT_TRUE(parse_checkpoint("{}")->last_uid.empty());
    for (const char* text : {R"({"last_uid":{"INBOX":4294967296}})", R"({"last_uid":{"INBOX":-1}})",
                             R"({"last_uid":{"INBOX":"7"}})", R"({"last_uid":{},"last_uid":{}})",
                             R"({"last_uid":[]})", R"({"last_uid":null})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_checkpoint(text));
    }
    Checkpoint checkpoint;
    checkpoint.last_uid = {{"b", 2}, {"INBOX", 10}, {"Архив", 3}};
    EXPECT_EQ(serialize_checkpoint(checkpoint),
              "{\n  \"last_uid\": {\n    \"INBOX\": 10,\n    \"b\": 2,\n    \"Архив\": 3\n  }\n}");
    EXPECT_EQ(serialize_checkpoint(Checkpoint{}), "{\n  \"last_uid\": {}\n}");
}

TEST(CheckpointFile, SaveAndLoadRoundTrip) {
    TempDir dir;
    EXPECT_EQ(load_checkpoint(dir.path()), std::nullopt);
    Checkpoint checkpoint;
    checkpoint.last_uid["INBOX"] = 42;
    ASSERT_TRUE(save_checkpoint(checkpoint, dir.path()));
    EXPECT_EQ(load_checkpoint(dir.path())->last_uid, checkpoint.last_uid);
}
