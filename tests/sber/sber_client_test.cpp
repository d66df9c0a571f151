/*
 * Checks what SberClient::create makes of its surroundings: which certificate file it picks, which
 * extra root certificates reach its HTTP options, and how login fields and base addresses come out
 * of the settings. Files and variables have to be in place before the client is built, since the
 * assertions read the finished client's fields. A certificate that cannot be loaded leaves a
 * usable client with cert_error set, whereas a bad SBER_CA_CERT makes creation itself fail. One
 * test goes on to call a TLS server, and the last two try the free helpers without a client.
 */
#include "sber_test_env.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// For tests where creation must succeed; those that expect a construction error call
// SberClient::create themselves. EXPECT is used because gtest's ASSERT macros return without a
// value and so do not fit a function that returns a client.
SberClient build(const TestEnvironment& environment, const Settings& settings = {},
                 std::optional<std::string> password = std::nullopt) {
    auto client = SberClient::create(settings, std::move(password), environment.seam());
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
}

// Starts with a full stop because it follows the library's own reason in the message, so only the
// end of the text can be compared with it.
const std::string kWrongPasswordEnd = ". Задайте пароль в переменной SBER_CERT_PASSWORD.";

} // namespace

TEST(SberClientCertificate, SearchRules) {
    struct Case {
        std::string_view name;
        // A vector keeps the order of writing: in the sber_cert cases the .pfx is written first,
        // so being created first cannot explain why the .p12 wins.
        std::vector<std::pair<std::string, std::string>> files; // app-relative name, test cert file
        std::map<std::string, std::string> variables;
        std::optional<std::string> chosen; // app-relative, or as given when it starts with '/'
        bool loaded;
    };
    const std::string password = test_p12_password();
    // With a.p12 and b.pfx there are two equal candidates, so none is chosen and no error is
    // reported. A notes.txt holding a certificate is no candidate, as the extension decides, in
    // capitals or not. A fixed name beats a single other file: sber_cert.pfx is taken although
    // x.p12 lies beside it.
    const Case cases[] = {
        {"two candidates", {{"a.p12", "client.p12"}, {"b.pfx", "client.p12"}}, {}, std::nullopt, false},
        {"single file, extension in capitals", {{"Client.P12", "client.p12"}, {"notes.txt", "ca.pem"}},
         {{"SBER_CERT_PASSWORD", password}}, "Client.P12", true},
        {"sber_cert.p12 before sber_cert.pfx", {{"sber_cert.pfx", "client.p12"}, {"sber_cert.p12", "client.p12"}},
         {{"SBER_CERT_PASSWORD", password}}, "sber_cert.p12", true},
        {"sber_cert.pfx before a single other file", {{"sber_cert.pfx", "client.p12"}, {"x.p12", "client.p12"}},
         {{"SBER_CERT_PASSWORD", password}}, "sber_cert.pfx", true},
        {"empty SBER_CERT_PATH is ignored", {{"only.pfx", "client-legacy.p12"}},
         {{"SBER_CERT_PATH", ""}, {"SBER_CERT_PASSWORD", password}}, "only.pfx", true},
        {"SBER_CERT_PATH that is not UTF-8 is ignored", {{"only.p12", "client-nopass.p12"}},
         {{"SBER_CERT_PATH", "\xff\xfe.p12"}}, "only.p12", true},
        {"nothing there", {{"ca.pem", "ca.pem"}}, {}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment environment;
        for (const auto& [name, source] : c.files) write_bytes(environment.app.path() / utf8_to_path(name), test_cert_bytes(source));
        // Variables are set before the build because the path and the password are looked up while
        // the client is created.
        for (const auto& [name, value] : c.variables) environment.set(name, value);
        auto client = build(environment);
        if (c.chosen) {
            EXPECT_EQ(client.cert_path, environment.app.path() / utf8_to_path(*c.chosen));
        } else {
            EXPECT_EQ(client.cert_path, std::nullopt);
        }
        EXPECT_EQ(client.cert_loaded(), c.loaded) << client.cert_error.value_or("");
        // Finding no certificate, or too many, is a normal state and must stay silent; cert_error
        // is for a file that was chosen and then failed.
        if (!c.chosen) {
            EXPECT_EQ(client.cert_error, std::nullopt);
        }
    }
}

TEST(SberClientCertificate, ErrorTexts) {
    TestEnvironment environment;
    const fs::path missing = environment.app.path() / "missing.p12";
    environment.set("SBER_CERT_PATH", path_to_utf8(missing));
    // A file with a default name lies in the folder, so falling back to it would show up as a
    // different cert_path.
    write_bytes(environment.app.path() / "sber_cert.p12", test_cert_bytes("client.p12"));
    auto unreadable = build(environment);
    EXPECT_EQ(unreadable.cert_path, missing); // no other file is tried
    ASSERT_TRUE(unreadable.cert_error);
    // The system's reason follows the colon and differs between platforms, hence the comparison of
    // the start only.
    EXPECT_TRUE(unreadable.cert_error->starts_with("не удалось прочитать сертификат " + path_to_utf8(missing) + ": "))
        << *unreadable.cert_error;

    const fs::path pem = environment.app.path() / "client.pem";
    write_bytes(pem, test_cert_bytes("client.pem"));
    // Replaces the earlier value. The next build reads the new one, because the lookup works on
    // the live map.
    environment.set("SBER_CERT_PATH", path_to_utf8(pem));
    // The file exists and can be read, so this refusal is about its format. The text has no
    // library part and is compared whole.
    EXPECT_EQ(build(environment).cert_error,
              "PEM-сертификаты не поддерживаются в сборке для Windows 7, положите PKCS#12: " + path_to_utf8(pem));

    // The archive was written above under its default name and is now named explicitly, so only
    // the password can be at fault.
    const fs::path archive = environment.app.path() / "sber_cert.p12";
    environment.set("SBER_CERT_PATH", path_to_utf8(archive));
    environment.set("SBER_CERT_PASSWORD", "wrong");
    auto wrong = build(environment);
    ASSERT_TRUE(wrong.cert_error);
    EXPECT_TRUE(wrong.cert_error->starts_with("не удалось открыть PKCS#12 " + path_to_utf8(archive) + ": "));
    EXPECT_TRUE(wrong.cert_error->ends_with(kWrongPasswordEnd)) << *wrong.cert_error;
    // This is OpenSSL's wording for a PKCS#12 integrity check that fails, as it does with a wrong
    // password.
    EXPECT_NE(wrong.cert_error->find("mac verify failure"), std::string::npos) << *wrong.cert_error;
}

TEST(SberClientCertificate, PasswordChoice) {
    struct Case {
        std::string_view name;
        std::optional<std::string> given;
        std::optional<std::string> variable;
        bool loaded;
    };
    const std::string right = test_p12_password();
    // An empty given password counts as none, so the variable is used. A non-empty one is final:
    // "wrong" fails even though the variable holds the right password, so there is no second
    // attempt.
    const Case cases[] = {
        {"given password", right, std::nullopt, true},
        {"given password wins over the variable", right, "wrong", true},
        {"empty given password falls back to the variable", "", right, true},
        {"no password at all", std::nullopt, std::nullopt, false},
        {"wrong given password", "wrong", right, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment environment;
        write_bytes(environment.app.path() / "sber_cert.p12", test_cert_bytes("client.p12"));
        // Left unset when the case has no variable, so that the lookup finds nothing instead of an
        // empty text.
        if (c.variable) environment.set("SBER_CERT_PASSWORD", *c.variable);
        auto client = build(environment, {}, c.given);
        EXPECT_EQ(client.cert_loaded(), c.loaded) << client.cert_error.value_or("");
    }
}

TEST(SberClientRoots, CertsFolderAddsEveryReadableCertificate) {
    TestEnvironment environment;
    const fs::path certs = environment.app.path() / "certs";
    write_bytes(certs / "BUNDLE.PEM", test_cert_bytes("bundle3.pem"));
    write_bytes(certs / "root.der", test_cert_bytes("ca.der"));
    // A valid certificate under an extension that is not looked at; reading it would raise the
    // count to five.
    write_bytes(certs / "notes.txt", test_cert_bytes("ca.pem"));
    // The PEM frame is intact but its content cannot be decoded. In the folder such a file is
    // skipped and creation still succeeds.
    write_bytes(certs / "damaged.crt", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    write_bytes(certs / "short.cer", "-----BEGI"); // 9 bytes: read as DER and passed over
    // A directory with a certificate's extension must be passed over too.
    fs::create_directories(certs / "folder.pem");
    auto client = build(environment);
    // Three certificates from the bundle and one from root.der make four; the other entries add
    // nothing.
    EXPECT_EQ(client.http.options().extra_roots.size(), 4u);
}

TEST(SberClientRoots, FolderAndFileFromTheEnvironment) {
    struct Case {
        std::string_view name;
        std::map<std::string, std::string> variables; // "{app}" stands for the application folder
        std::optional<std::size_t> roots;             // nullopt: construction fails
        std::string error_start;
    };
    // The default certs folder holds one certificate. SBER_CA_CERT adds to it, 1 + 1 = 2, while
    // SBER_CA_DIR takes its place, so the folder "other" gives 1 and not 2. A SBER_CA_DIR that is
    // a file or is missing gives 0 without an error and without going back to certs. SBER_CA_CERT
    // is strict: it must exist and be PEM, although a DER file in the folder is accepted.
    const Case cases[] = {
        {"SBER_CA_DIR names a file", {{"SBER_CA_DIR", "{app}/ca.pem"}}, 0, ""},
        {"SBER_CA_DIR names a missing folder", {{"SBER_CA_DIR", "{app}/nowhere"}}, 0, ""},
        {"SBER_CA_DIR replaces certs", {{"SBER_CA_DIR", "{app}/other"}}, 1, ""},
        {"SBER_CA_CERT adds one", {{"SBER_CA_CERT", "{app}/ca.pem"}}, 2, ""},
        {"SBER_CA_CERT missing", {{"SBER_CA_CERT", "{app}/nowhere.pem"}}, std::nullopt,
         "не удалось прочитать CA-сертификат {app}/nowhere.pem: "},
        {"SBER_CA_CERT in DER", {{"SBER_CA_CERT", "{app}/ca.der"}}, std::nullopt,
         "не удалось разобрать CA-сертификат: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment environment;
        const std::string app = path_to_utf8(environment.app.path());
        // The temporary folder is known only at run time, so the tables carry a placeholder. The
        // first occurrence is replaced, and 5 is the length of "{app}".
        auto expand = [&](std::string text) {
            if (auto at = text.find("{app}"); at != std::string::npos) text.replace(at, 5, app);
            return text;
        };
        write_bytes(environment.app.path() / "ca.pem", test_cert_bytes("ca.pem"));
        write_bytes(environment.app.path() / "ca.der", test_cert_bytes("ca.der"));
        write_bytes(environment.app.path() / "certs" / "ca.pem", test_cert_bytes("ca.pem"));
        write_bytes(environment.app.path() / "other" / "ca.crt", test_cert_bytes("ca.pem"));
        for (const auto& [name, value] : c.variables) environment.set(name, expand(value));
        auto client = SberClient::create(Settings{}, std::nullopt, environment.seam());
        if (c.roots) {
            ASSERT_TRUE(client) << client.error();
            EXPECT_EQ(client->http.options().extra_roots.size(), *c.roots);
        } else {
            // Must stop the test here: error() may be read only when the result holds no client.
            ASSERT_FALSE(client);
            EXPECT_TRUE(client.error().starts_with(expand(c.error_start))) << client.error();
        }
    }
}

TEST(SberClientRoots, RootsFromTheFolderReachTheBank) {
    TestServer bank([](const TestRequest&) { return TestResponse::json(200, R"({"accounts":[]})"); });
    TestEnvironment environment;
    // Has to come before build(), because seam() copies the address.
    environment.api_base = bank.base_url();
    environment.trust_test_bank();
    auto client = build(environment, settings_with_token("t"));
    // Asserted first, so that a certificate problem is not mistaken for a failed request.
    ASSERT_TRUE(client.cert_loaded()) << client.cert_error.value_or("");
    auto accounts = client.client_info();
    EXPECT_TRUE(accounts) << accounts.error();

    // The root and the token stay the same and only the client certificate goes, so the failure
    // below comes from its absence. The "GET ..." prefix marks a request that failed without an
    // HTTP status.
    fs::remove(environment.app.path() / "sber_cert.p12");
    auto without_certificate = build(environment, settings_with_token("t")).client_info();
    ASSERT_FALSE(without_certificate);
    EXPECT_TRUE(without_certificate.error().starts_with("GET /fintech/api/v2/client-info: "))
        << without_certificate.error();
}

TEST(SberClientLogin, ActiveLoginAndTokens) {
    TestEnvironment environment;
    Settings settings;
    settings.profiles = {Profile{}, Profile{}};
    settings.profiles[1].client_id = "777";
    // The secret is kept with its blanks, while the tokens below are trimmed: "  token\t" becomes
    // "token", and a refresh token of blanks alone becomes no token.
    settings.profiles[1].client_secret = " secret ";
    settings.profiles[1].access_token = "  token\t";
    settings.profiles[1].refresh_token = "   ";
    settings.active_profile = 1;
    auto client = build(environment, settings);
    EXPECT_EQ(client.client_id, "777");
    EXPECT_EQ(client.client_secret, " secret ");
    EXPECT_EQ(client.access_token, "token");
    EXPECT_EQ(client.refresh_token, std::nullopt);
    ASSERT_TRUE(client.tokens());
    EXPECT_EQ(client.tokens()->access_token, "token");

    // Two profiles exist, so index 5 is out of range. Creation still succeeds and yields a default
    // profile's client_id, an empty secret and no tokens.
    settings.active_profile = 5;
    auto outside = build(environment, settings);
    EXPECT_EQ(outside.client_id, Profile{}.client_id);
    EXPECT_EQ(outside.client_secret, "");
    EXPECT_FALSE(outside.has_tokens());
    ASSERT_FALSE(outside.tokens());
    EXPECT_EQ(outside.tokens().error(),
              "токены не заданы — вставьте access_token из ЛК Sber API или пройдите авторизацию.");
}

TEST(SberClientLogin, BaseAddresses) {
    Settings settings;
    settings.auth_url = "https://sso.example/";
    settings.sandbox = false;
    // Filled by hand, because TestEnvironment::seam() sets api_base and would hide the address
    // chosen by the sandbox flag.
    SberEnvironment real;
    // Reports every variable as unset, so the settings of the machine running the tests have no
    // influence.
    real.env = [](const char*) { return std::nullopt; };
    real.app = fs::temp_directory_path() / "quarrow-no-such-folder";
    auto production = SberClient::create(settings, std::nullopt, real);
    ASSERT_TRUE(production) << production.error();
    EXPECT_EQ(production->auth_base, "https://sso.example/");
    EXPECT_EQ(production->api_base, "https://fintech.sberbank.ru:9443");
    // An empty auth_url selects the built-in address; the one given above was kept as it stood,
    // with its final slash.
    settings.auth_url = "";
    settings.sandbox = true;
    auto sandbox = SberClient::create(settings, std::nullopt, real);
    ASSERT_TRUE(sandbox) << sandbox.error();
    EXPECT_EQ(sandbox->auth_base, "https://sbi.sberbank.ru:9443");
    EXPECT_EQ(sandbox->api_base, "https://iftfintech.testsbi.sberbank.ru:9443");
}

TEST(SberHelpers, BearerHeaders) {
    auto headers = bearer_headers("abc\tdef");
    ASSERT_TRUE(headers);
    ASSERT_EQ(headers->size(), 1u);
    EXPECT_EQ(headers->front().name, "Authorization");
    EXPECT_EQ(headers->front().value, "Bearer abc\tdef");
    // CR and LF would end the header line and start another, and DEL and NUL are control
    // characters as well; only the tab above is let through. The explicit length 7 keeps the NUL,
    // at which a plain C string would end.
    for (std::string token : {std::string("secret\r\nX: 1"), std::string("secret\x7f"), std::string("se\0cret", 7)}) {
        auto refused = bearer_headers(token);
        ASSERT_FALSE(refused);
        // A token is a secret, so the refusal must not repeat it.
        EXPECT_EQ(refused.error().find("secret"), std::string::npos);
    }
}

TEST(SberHelpers, HttpErrorText) {
    const std::string hint = ": банк требует клиентский TLS-сертификат (mTLS).\nЗакажите сертификат в личном кабинете "
                             "СберБизнес (раздел Sber API), сохраните файл как\nsber_cert.p12 рядом с программой и "
                             "задайте пароль в SBER_CERT_PASSWORD.";
    struct Case {
        std::uint16_t status;
        std::string_view body;
        std::string text;
    };
    // An empty body still leaves the blank after the reason: "Not Found ". Status 495 gives the
    // hint whatever the body says, but 403 needs the phrase in its exact case, so the lower-case
    // one is shown as an ordinary error.
    const Case cases[] = {
        {400, "{}", "/oauth/token: HTTP 400 Bad Request {}"},
        {404, "", "/oauth/token: HTTP 404 Not Found "},
        {599, "x", "/oauth/token: HTTP 599 <unknown status code> x"},
        {403, "<h1>No required SSL certificate was sent</h1>", "/oauth/token" + hint},
        {495, "anything", "/oauth/token" + hint},
        {403, "no required ssl certificate", "/oauth/token: HTTP 403 Forbidden no required ssl certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(http_error_text("/oauth/token", c.status, c.body), c.text);
    }
}
