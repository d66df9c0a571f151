// Building the bank client: base addresses, the active login, the client certificate, the
// extra trusted roots and the HTTP client for mutual TLS.
#include "sber/sber.hpp"

#include "sber/sber_internal.hpp"

#include <system_error>

namespace fs = std::filesystem;

namespace {

// The extension of the file name without its dot, ASCII-lower-cased ("" when none).
std::string lower_extension(const fs::path& path) {
    auto extension = path_to_utf8(path.extension());
    // The extension comes with its dot, which substr(1) drops: "cert.P12" gives "p12". The empty
    // case is split off because substr(1) on an empty view would throw.
    return extension.empty() ? std::string() : ascii_lower(std::string_view(extension).substr(1));
}

bool is_pkcs12_file(const fs::path& path) {
    auto extension = lower_extension(path);
    return extension == "p12" || extension == "pfx";
}

// Looks at the entry itself and does not follow links, so a symbolic link whose target is gone
// still counts as present. A failed query counts as absent.
bool exists_entry(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::optional<fs::path> find_certificate(const SberEnvironment& environment, const fs::path& app) {
    // A path from the variable wins without a check that the file exists; if it cannot be read,
    // create records that in cert_error and does not fall back to the search.
    if (auto named = env_setting(environment, "SBER_CERT_PATH")) return utf8_to_path(*named);
    // The two fixed names go before the folder scan, so a file under either is chosen however many
    // other containers lie beside it.
    for (const char* name : {"sber_cert.p12", "sber_cert.pfx"})
        if (exists_entry(app / name)) return app / name;
    std::error_code error;
    fs::directory_iterator listing(app, error);
    if (error) return std::nullopt;
    std::optional<fs::path> single;
    int candidates = 0;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error) break;
        if (!is_pkcs12_file(listing->path().filename())) continue;
        ++candidates;
        single = listing->path();
    }
    // Only an unambiguous find is used: one .p12 or .pfx file is taken, while two give no
    // certificate at all rather than a guess.
    return candidates == 1 ? single : std::nullopt;
}

// Certificates of one file in the extra-roots folder; nothing when it is not one.
std::vector<std::string> root_file_certificates(const fs::path& path) {
    auto bytes = read_file_whole(path);
    if (!bytes) return {};
    // The PEM marker decides the format. A text file is tried as a bundle first, then as a single
    // certificate, and is never tried as DER.
    if (bytes->size() >= 10 && bytes->starts_with("-----BEGIN")) {
        if (auto bundle = pem_bundle_certificates(*bytes)) return *bundle;
        if (auto single = pem_certificate(*bytes)) return {*single};
        return {};
    }
    if (auto der = der_certificate(*bytes)) return {*der};
    return {};
}

// The two sources differ in strictness. In the folder, a missing directory or a file that holds no
// certificate is passed over, while a file named by SBER_CA_CERT must be readable and parse, or
// the client is not built. Both sources add up.
std::expected<std::vector<std::string>, std::string> extra_roots(const SberEnvironment& environment,
                                                                 const fs::path& app) {
    std::vector<std::string> roots;
    auto named_dir = env_setting(environment, "SBER_CA_DIR");
    // SBER_CA_DIR replaces the "certs" folder of the application; the two are not merged.
    fs::path folder = named_dir ? utf8_to_path(*named_dir) : app / "certs";
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        fs::directory_iterator listing(folder, error);
        if (error) return std::unexpected("не удалось прочитать папку CA " + path_to_utf8(folder) + ": " + error.message());
        for (; listing != fs::directory_iterator(); listing.increment(error)) {
            if (error) break;
            auto extension = lower_extension(listing->path().filename());
            if (extension != "cer" && extension != "crt" && extension != "pem" && extension != "der") continue;
            for (auto& certificate : root_file_certificates(listing->path())) roots.push_back(std::move(certificate));
        }
    }
    if (auto file = env_setting(environment, "SBER_CA_CERT")) {
        auto bytes = read_file_whole(utf8_to_path(*file));
        if (!bytes) return std::unexpected("не удалось прочитать CA-сертификат " + *file + ": " + bytes.error());
        // The named file is read as PEM only, unlike files in the folder, which may also be DER.
        auto certificate = pem_certificate(*bytes);
        if (!certificate) return std::unexpected("не удалось разобрать CA-сертификат: " + certificate.error());
        roots.push_back(std::move(*certificate));
    }
    return roots;
}

std::optional<std::string> trimmed_or_absent(std::string_view text) {
    auto trimmed = trim_unicode(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace

std::optional<std::string> env_setting(const SberEnvironment& environment, const char* name) {
    // An empty std::function would throw when called, so a missing lookup is treated as an unset
    // variable.
    auto value = environment.env ? environment.env(name) : std::nullopt;
    if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::expected<SberClient, std::string> SberClient::create(const Settings& settings,
                                                          std::optional<std::string> cert_password,
                                                          const SberEnvironment& environment) {
    // A value from the environment replaces the whole address, scheme and port included; otherwise
    // the sandbox flag picks the host.
    std::string api_base = environment.api_base.value_or(
        "https://" + std::string(settings.sandbox ? kSberTestApiHost : kSberApiHost) + ":" + std::string(kSberPort));
    std::string auth_base = settings.auth_url.empty() ? std::string(kSberSsoUrl) : settings.auth_url;
    // An index past the end of the profiles gives an empty login instead of an invalid access. The
    // client is still built, and tokens() then reports that nothing is signed in.
    const Profile login = settings.active_profile < settings.profiles.size()
                              ? settings.profiles[static_cast<std::size_t>(settings.active_profile)]
                              : Profile{};
    fs::path app = environment.app.value_or(app_dir());

    auto cert_path = find_certificate(environment, app);
    // Stays empty when neither the caller nor the variable gives one, and the container is then
    // opened with the empty password.
    std::string password;
    if (cert_password && !cert_password->empty()) {
        password = *cert_password;
    } else if (auto from_env = env_setting(environment, "SBER_CERT_PASSWORD")) {
        password = *from_env;
    }

    HttpClientOptions options;
    options.timeout = environment.timeout;
    options.max_body_bytes = environment.max_body_bytes;
    // Download links may pass through a redirect to the file store, as HTTP clients commonly
    // follow by default; the bearer header is never carried to another host. The token request
    // follows none (its form holds the client secret), and no redirect leads away from https.
    options.max_redirects = 10;
    options.https_redirects_only = true;
    std::optional<std::string> cert_error;
    // Trouble here is stored, not returned: the client goes on without an identity, and
    // cert_loaded() says false because cert_error is set.
    if (cert_path) {
        auto shown = path_to_utf8(*cert_path);
        auto bytes = read_file_whole(*cert_path);
        if (!bytes) {
            cert_error = "не удалось прочитать сертификат " + shown + ": " + bytes.error();
        } else if (is_pkcs12_file(*cert_path)) {
            // The password is tried now, so a wrong one is reported with the file's name. Only a
            // container that opened becomes the identity, and its bytes are moved only after the
            // check.
            if (auto opened = check_pkcs12(*bytes, password); !opened)
                cert_error = "не удалось открыть PKCS#12 " + shown + ": " + opened.error() +
                             ". Задайте пароль в переменной SBER_CERT_PASSWORD.";
            else
                options.identity = ClientIdentity{std::move(*bytes), password};
        } else {
            // Only SBER_CERT_PATH can lead here, because the search itself yields nothing but .p12
            // and .pfx files.
            cert_error = "PEM-сертификаты не поддерживаются в сборке для Windows 7, положите PKCS#12: " + shown;
        }
    }

    auto roots = extra_roots(environment, app);
    // From here on failures do end the build, unlike those of the client certificate.
    if (!roots) return std::unexpected(roots.error());
    options.extra_roots = std::move(*roots);
    auto http = HttpClient::create(std::move(options));
    if (!http) return std::unexpected("не удалось создать HTTP-клиент: " + http.error());

    // The login's fields are copied, so later changes to the settings do not reach this client; a
    // new one has to be built. cert_path is moved out here, after its last use above.
    return SberClient{
        .access_token = std::string(trim_unicode(login.access_token)),
        .refresh_token = trimmed_or_absent(login.refresh_token),
        .auth_base = std::move(auth_base),
        .api_base = std::move(api_base),
        .client_id = login.client_id,
        .client_secret = login.client_secret,
        .redirect_uri = settings.redirect_uri,
        .scope = settings.scope,
        .authorize_path = settings.authorize_path,
        .token_path = settings.token_path,
        .cert_path = std::move(cert_path),
        .cert_error = std::move(cert_error),
        .http = std::move(*http),
        .poll_pause = environment.poll_pause,
    };
}

std::expected<SberClient, std::string> SberClient::from_app_dir() {
    // With no password given, create turns to SBER_CERT_PASSWORD.
    return create(load_sber_settings(app_dir()), std::nullopt);
}

std::expected<SberTokens, std::string> SberClient::tokens() const {
    // The field is public and may be set without create, so blanks are trimmed again for this
    // test. The token is returned as stored.
    if (trim_unicode(access_token).empty())
        return std::unexpected(std::string(
            "токены не заданы — вставьте access_token из ЛК Sber API или пройдите авторизацию."));
    return SberTokens{access_token, refresh_token};
}

bool SberClient::has_tokens() const { return tokens().has_value(); }

std::expected<HttpHeaders, std::string> bearer_headers(std::string_view access_token) {
    // Read as unsigned char so that bytes from 0x80 up stay positive in the check. One refused
    // byte rejects the whole token.
    for (unsigned char c : access_token)
        if (!is_header_value_byte(c))
            return std::unexpected(std::string("токен доступа содержит управляющие символы — войдите заново"));
    return HttpHeaders{{"Authorization", "Bearer " + std::string(access_token)}};
}

std::string http_error_text(std::string_view path, std::uint16_t status, std::string_view body) {
    // The body is searched as well because the missing certificate may be reported under another
    // status. In this case neither the status nor the body appears in the text.
    if (status == 495 || body.find("No required SSL certificate") != std::string_view::npos)
        return std::string(path) +
               ": банк требует клиентский TLS-сертификат (mTLS).\nЗакажите сертификат в личном кабинете "
               "СберБизнес (раздел Sber API), сохраните файл как\nsber_cert.p12 рядом с программой и задайте "
               "пароль в SBER_CERT_PASSWORD.";
    return std::string(path) + ": HTTP " + http_status_text(status) + " " + std::string(body);
}
