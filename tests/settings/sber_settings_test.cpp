#include "support/test_env.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const char* const kOverrideNames[] = {"SBER_CLIENT_ID", "SBER_CLIENT_SECRET", "SBER_REDIRECT_URI",
                                      "SBER_SCOPE",     "SBER_AUTH_URL",      "SBER_SANDBOX"};

// Each test starts without the bank variables, whatever the environment of the run holds.
class SberSettings : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kOverrideNames) unset_test_env(name);
    }
    void TearDown() override { SetUp(); }
    Settings load_text(std::string_view text) {
        EXPECT_TRUE(write_file_whole(dir.path() / "sber_config.json", text));
        return load_sber_settings(dir.path());
    }
    TempDir dir;
};

constexpr std::string_view kMinimal = R"({"redirect_uri":"r","scope":"s","sandbox":false)";

std::string with(std::string_view members) { return std::string(kMinimal) + std::string(members) + "}"; }

} // namespace

TEST_F(SberSettings, NoFileGivesTheBuiltInDefaults) {
    Settings settings = load_sber_settings(dir.path());
    ASSERT_EQ(settings.profiles.size(), 1u);
    EXPECT_EQ(settings.profiles[0].client_id, "15648");
    EXPECT_EQ(settings.profiles[0].client_secret, "");
    EXPECT_TRUE(settings.sandbox);
    EXPECT_TRUE(settings.use_broker);
    EXPECT_TRUE(settings.skip_existing);
    EXPECT_EQ(settings.redirect_uri, "https://localhost:28016");
    EXPECT_EQ(settings.auth_url, "https://sbi.sberbank.ru:9443");
    EXPECT_EQ(settings.broker_api_key, "");
}

TEST_F(SberSettings, WritesTheDefaultsByteForByte) {
    EXPECT_EQ(serialize_sber_settings(Settings{}),
              "{\n"
              "  \"redirect_uri\": \"https://localhost:28016\",\n"
              "  \"scope\": \"openid GET_CLIENT_ACCOUNTS GET_STATEMENT_ACCOUNT FILES accounts\",\n"
              "  \"sandbox\": true,\n"
              "  \"auth_url\": \"https://sbi.sberbank.ru:9443\",\n"
              "  \"authorize_path\": \"/ic/sso/api/v2/oauth/authorize\",\n"
              "  \"token_path\": \"/ic/sbbid/api/v1/oauth/token\",\n"
              "  \"profiles\": [\n"
              "    {\n"
              "      \"title\": \"\",\n"
              "      \"client_id\": \"15648\",\n"
              "      \"client_secret\": \"\",\n"
              "      \"access_token\": \"\",\n"
              "      \"refresh_token\": \"\",\n"
              "      \"accounts\": [],\n"
              "      \"last_downloaded\": {},\n"
              "      \"open_dates\": {},\n"
              "      \"close_dates\": {}\n"
              "    }\n"
              "  ],\n"
              "  \"active_profile\": 0,\n"
              "  \"output_dir\": \"\",\n"
              "  \"skip_existing\": true,\n"
              "  \"use_broker\": true,\n"
              "  \"broker_url\": \"\",\n"
              "  \"broker_api_key\": \"\"\n"
              "}");
}

TEST_F(SberSettings, RoundTripsAndDropsOlderAndUnknownKeys) {
    Settings settings;
    settings.profiles[0].title = "ООО \"Ромашка\"\n";
    settings.profiles[0].accounts = {"40702810000000000002", "40702810000000000001"};
    settings.profiles[0].last_downloaded = {{"b", "2024-01-02"}, {"a", "2024-01-01"}};
    settings.profiles.emplace_back();
    settings.active_profile = 1;
    settings.broker_api_key = "key";
    auto text = serialize_sber_settings(settings);
    EXPECT_NE(text.find("\"title\": \"ООО \\\"Ромашка\\\"\\n\""), std::string::npos);
    EXPECT_LT(text.find("\"a\": \"2024-01-01\""), text.find("\"b\": \"2024-01-02\""));
    auto back = Settings::deserialize(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, settings);

    auto older = Settings::deserialize(
        with(R"(,"access_token":"t","selected_accounts":["1"],"profiles":[{"title":"x","extra":1}],"x":null)"));
    ASSERT_TRUE(older) << older.error();
    auto rewritten = serialize_sber_settings(*older);
    EXPECT_EQ(rewritten.find("selected_accounts"), std::string::npos);
    EXPECT_EQ(rewritten.find("extra"), std::string::npos);
    EXPECT_EQ(rewritten.find("\"access_token\": \"t\""), std::string::npos);
}

TEST_F(SberSettings, ReaderRefusals) {
    const std::string refused[] = {
        with(R"(,"client_id":15648)"),
        R"({"redirect_uri":"r","scope":"s","sandbox":"true"})",
        with(R"(,"active_profile":-1)"),
        with(R"(,"active_profile":1.0)"),
        with(R"(,"profiles":[{"title":null}])"),
        with(R"(,"profiles":[{"title":"a","title":"b"}])"),
        with(R"(,"broker_url":"a","broker_url":"b")"),
        R"({"redirect_uri":"r","sandbox":true})",            // no scope
        R"({"redirect_uri":"r","Scope":"s","sandbox":true})", // wrong case counts as missing
        with("") + " {}",
        "\xEF\xBB\xBF" + with(""),
        with(R"(,"profiles":{})"),
        with(R"(,"last_downloaded":{"a":1})"),
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Settings::deserialize(text));
    }
    auto maps = Settings::deserialize(with(R"(,"profiles":[{"last_downloaded":{"1":"2024-01-01","1":"2024-02-01"}}])"));
    ASSERT_TRUE(maps) << maps.error();
    EXPECT_EQ(maps->profiles[0].last_downloaded.at("1"), "2024-02-01");
    EXPECT_EQ(maps->profiles[0].client_id, ""); // missing key in a login: empty, not the default id
    EXPECT_FALSE(maps->use_broker);             // missing key in a file: false
}

TEST_F(SberSettings, SandboxOverrideValues) {
    struct Case {
        const char* value;
        bool sandbox;
    };
    const Case cases[] = {{"false", false}, {"FALSE", false}, {"False", false}, {"0", false},
                          {"00", true},     {"no", true},     {"off", true},    {"1", true},
                          {"true", true},   {" false", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        set_test_env("SBER_SANDBOX", c.value);
        EXPECT_EQ(load_text(with("")).sandbox, c.sandbox);
    }
    set_test_env("SBER_SANDBOX", "");
    EXPECT_FALSE(load_text(with("")).sandbox); // empty: the file's value stands
}

TEST_F(SberSettings, OverridesAndFixUps) {
    set_test_env("SBER_REDIRECT_URI", "   ");
    set_test_env("SBER_SCOPE", "");
    auto settings = load_text(R"({"redirect_uri":"r","scope":"  ","sandbox":true,"auth_url":" ",
                                  "authorize_path":"","token_path":""})");
    EXPECT_EQ(settings.redirect_uri, "https://localhost:28016");
    EXPECT_EQ(settings.scope, "  ");    // blanks stand; only length zero is repaired
    EXPECT_EQ(settings.auth_url, " ");
    EXPECT_EQ(settings.authorize_path, "/ic/sso/api/v2/oauth/authorize");
    EXPECT_EQ(settings.token_path, "/ic/sbbid/api/v1/oauth/token");

    set_test_env("SBER_AUTH_URL", "https://sso.test:1");
    set_test_env("SBER_CLIENT_ID", "999");
    set_test_env("SBER_CLIENT_SECRET", " secret ");
    auto defaults = load_sber_settings(dir.path() / "missing");
    EXPECT_EQ(defaults.auth_url, "https://sso.test:1");
    EXPECT_EQ(defaults.profiles[0].client_id, "15648"); // a login with an identifier keeps it
    EXPECT_EQ(defaults.profiles[0].client_secret, " secret ");
}

TEST_F(SberSettings, FoldsOlderKeysIntoTheActiveLogin) {
    auto settings = load_text(with(R"(,"profiles":[],"client_id":"12345","client_secret":"s",
        "access_token":"  tok  ","refresh_token":" ref ","selected_accounts":["1","2"],
        "last_downloaded":{"1":"2024-01-01"})"));
    ASSERT_EQ(settings.profiles.size(), 1u);
    const Profile& login = settings.profiles[0];
    EXPECT_EQ(login.client_id, "15648");
    EXPECT_EQ(login.client_secret, "s");
    EXPECT_EQ(login.access_token, "tok");
    EXPECT_EQ(login.refresh_token, "ref");
    EXPECT_EQ(login.accounts, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(login.last_downloaded.at("1"), "2024-01-01");
    EXPECT_EQ(settings.access_token, "");
    EXPECT_TRUE(settings.selected_accounts.empty());
    EXPECT_EQ(settings.client_id, "12345"); // older identifier and secret stay in memory

    auto two = load_text(with(R"(,"profiles":[{"title":"a"},{"title":"b","client_id":" "}],"active_profile":5,
        "client_id":"777")"));
    EXPECT_EQ(two.active_profile, 0u);
    EXPECT_EQ(two.profiles[0].client_id, "777"); // the first login became active and was blank
    EXPECT_EQ(two.profiles[1].client_id, " ");
}

TEST_F(SberSettings, ActiveProfileMut) {
    Settings three;
    three.profiles = {Profile{}, Profile{}, Profile{}};
    three.profiles[2].title = "third";
    three.active_profile = 5;
    EXPECT_EQ(three.active_profile_mut().title, "third");
    EXPECT_EQ(three.active_profile, 2u);

    Settings empty;
    empty.profiles.clear();
    empty.active_profile = 3;
    EXPECT_EQ(empty.active_profile_mut().client_id, "15648");
    EXPECT_EQ(empty.profiles.size(), 1u);
    EXPECT_EQ(empty.active_profile, 0u);
}

TEST_F(SberSettings, DisplayTitle) {
    Profile login;
    login.title = "  Ромашка  ";
    EXPECT_EQ(login.display_title(), "Ромашка");
    login.title = " \u00a0";
    login.client_id = " 15648 ";
    EXPECT_EQ(login.display_title(), "client_id 15648");
    login.client_id = "\t";
    EXPECT_EQ(login.display_title(), "без названия");
}

TEST_F(SberSettings, ConfigLacksProfiles) {
    EXPECT_FALSE(config_lacks_profiles(dir.path()));
    ASSERT_TRUE(write_file_whole(dir.path() / "sber_config.json", with(R"(,"client_id":"1")")));
    EXPECT_TRUE(config_lacks_profiles(dir.path()));
    ASSERT_TRUE(write_file_whole(dir.path() / "sber_config.json", with(R"(,"client_id":"profiles")")));
    EXPECT_FALSE(config_lacks_profiles(dir.path()));
}

TEST_F(SberSettings, SaveIsOwnerOnlyAndNamesTheFailure) {
    ASSERT_TRUE(save_sber_settings(Settings{}, dir.path()));
    EXPECT_TRUE(is_owner_only(dir.path() / "sber_config.json"));
    fs::remove(dir.path() / "sber_config.json");
    fs::create_directories(dir.path() / "sber_config.json" / "x");
    auto saved = save_sber_settings(Settings{}, dir.path());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("не удалось сохранить настройки: ")) << saved.error();
}

TEST_F(SberSettings, ResolveOutputDir) {
    Settings settings;
    settings.output_dir = " \t";
    EXPECT_EQ(resolve_output_dir(settings, "/opt/app"), mail_output_dir());
    settings.output_dir = "out";
    EXPECT_EQ(resolve_output_dir(settings, "/opt/app"), fs::path("/opt/app/out"));
    settings.output_dir = "  /srv/x  ";
    EXPECT_EQ(resolve_output_dir(settings, "/opt/app"), fs::path("/srv/x"));
}
