// The browser login: the authorize address, the login job, waiting for the redirect, the token
// exchange, and reading codes out of redirect addresses.
#include "sber/sber_internal.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <set>
#include <thread>

namespace {

constexpr std::string_view kTokenPath = "/ic/sso/api/v2/oauth/token";
constexpr std::uint16_t kDefaultRedirectPort = 28016;

// Every byte but ASCII letters, digits and -._~ becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// A random version-4 UUID, lower-case 8-4-4-4-12. The state guards the redirect against a
// forged one, so the bytes come from the cryptographic generator.
std::string random_uuid() {
    std::array<unsigned char, 16> bytes{};
    // The OS-seeded generator does not fail on a working system; carrying on with guessable
    // bytes would be worse than stopping.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hex digits become that byte; anything else, "+" included, stays.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool is_listener_error(std::string_view text) {
    return text.starts_with("не удалось") || text.starts_with("банк вернул") || text.starts_with("в redirect");
}

} // namespace

AuthorizeUrl SberClient::authorize_url() const {
    std::string state = random_uuid();
    std::string url = auth_base + authorize_path + "?prompt=login&response_type=code&client_id=" +
                      percent_encode(client_id) + "&scope=" + percent_encode(scope) +
                      "&redirect_uri=" + percent_encode(redirect_uri) + "&nonce=" + random_uuid() + "&state=" + state;
    return {std::move(url), std::move(state)};
}

std::optional<std::string> url_query_param(std::string_view url, std::string_view key) {
    auto mark = url.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view query = url.substr(mark + 1);
    query = query.substr(0, query.find('?'));
    while (true) {
        auto end = query.find('&');
        std::string_view piece = query.substr(0, end);
        if (auto equals = piece.find('='); equals != std::string_view::npos && piece.substr(0, equals) == key) {
            std::string_view raw = piece.substr(equals + 1);
            std::string decoded = percent_decode(raw);
            return is_valid_utf8(decoded) ? decoded : std::string(raw);
        }
        if (end == std::string_view::npos) return std::nullopt;
        query.remove_prefix(end + 1);
    }
}

std::expected<std::string, std::string> parse_pasted_redirect(std::string_view text,
                                                              std::optional<std::string_view> expected_state) {
    std::string_view pasted = trim_unicode(text);
    if (pasted.empty()) return std::unexpected(std::string("вставьте адрес из браузера"));
    if (auto error = url_query_param(pasted, "error"))
        return std::unexpected("банк вернул ошибку: " + *error + " " +
                               url_query_param(pasted, "error_description").value_or(""));
    if (expected_state && url_query_param(pasted, "state") != std::optional<std::string>(*expected_state))
        return std::unexpected(
            std::string("в адресе не тот параметр state — это ответ на другой вход; начните вход заново"));
    auto code = url_query_param(pasted, "code");
    if (!code || code->empty()) return std::unexpected(std::string("в адресе нет параметра code"));
    return *code;
}

std::uint16_t redirect_port(std::string_view redirect_uri) {
    auto colon = redirect_uri.rfind(':');
    std::string_view rest = colon == std::string_view::npos ? redirect_uri : redirect_uri.substr(colon + 1);
    rest = rest.substr(0, rest.find('/'));
    auto port = parse_unsigned_decimal(rest, std::numeric_limits<std::uint16_t>::max());
    return port ? static_cast<std::uint16_t>(*port) : kDefaultRedirectPort;
}

std::expected<std::string, std::string> wait_for_auth_code(std::uint16_t port, std::string expected_state,
                                                           LoginPacing pacing,
                                                           const std::function<bool()>& abandoned) {
    auto [sender, receiver] = make_channel<std::string>();
    // Stopped and joined on every way out of this function, so the port is free again before
    // the login reports its end and the next login can take it at once.
    std::jthread listener([port, pacing, expected_state = std::move(expected_state),
                           sender = std::move(sender)](std::stop_token stop) {
        run_guarded("приём redirect", [&] { redirect_listener(port, expected_state, sender, pacing, stop); });
    });
    const auto deadline = std::chrono::steady_clock::now() + pacing.deadline;
    while (true) {
        if (auto text = receiver.recv_for(pacing.slice)) {
            if (is_listener_error(*text)) return std::unexpected(std::move(*text));
            return std::move(*text);
        }
        // A listener that ended without a word (it crashed and was reported) sends nothing more;
        // waiting on would only spin until the deadline.
        if (receiver.is_closed())
            return std::unexpected(std::string("не удалось дождаться авторизации: приём redirect прервался"));
        if (abandoned && abandoned()) return std::unexpected(std::string("вход отменён"));
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(std::string("тайм-аут ожидания авторизации (5 мин). Повторите попытку."));
    }
}

std::expected<Resp, std::string> parse_token_answer(std::string_view body) {
    auto json = parse_json_strict(body);
    if (!json) return std::unexpected(json.error());
    if (json->kind != JsonValue::Kind::Object) return std::unexpected(std::string("ожидался объект JSON"));
    // A key twice leaves open which value the bank meant, whichever key it is.
    std::set<std::string_view> keys;
    for (const auto& [key, value] : json->members)
        if (!keys.insert(key).second) return std::unexpected("ключ " + key + " повторяется");
    Resp answer;
    bool has_access = false;
    auto wrong_type = [](const std::string& key) { return std::unexpected("ключ " + key + ": неверный тип"); };
    for (const auto& [key, value] : json->members) {
        const bool is_null = value.kind == JsonValue::Kind::Null;
        if (key == "access_token") {
            if (value.kind != JsonValue::Kind::String) return wrong_type(key);
            answer.access_token = value.string;
            has_access = true;
        } else if (key == "refresh_token") {
            if (value.kind != JsonValue::Kind::String && !is_null) return wrong_type(key);
            if (!is_null) answer.refresh_token = value.string;
        } else if (key == "expires_in") {
            if (value.kind != JsonValue::Kind::Unsigned && !is_null) return wrong_type(key);
            if (!is_null) answer.expires_in = value.unsigned_value;
        }
    }
    if (!has_access) return std::unexpected(std::string("нет ключа access_token"));
    return answer;
}

std::expected<Resp, std::string> SberClient::exchange_code(std::string_view code) const {
    std::string base = api_base;
    while (base.ends_with('/')) base.pop_back();
    const HttpFields form = {{"grant_type", "authorization_code"}, {"code", std::string(code)},
                             {"redirect_uri", redirect_uri},      {"scope", scope},
                             {"client_id", client_id},            {"client_secret", client_secret}};
    auto response = http.send(http_post_form(base + std::string(kTokenPath), form));
    if (!response) return std::unexpected("HTTP /oauth/token: " + response.error());
    if (response->status < 200 || response->status > 299)
        return std::unexpected(http_error_text("/oauth/token", response->status, answer_text(*response)));
    auto answer = parse_token_answer(response->body);
    if (!answer) return std::unexpected("ответ токенов: " + answer.error());
    return std::move(*answer);
}

void login_job(const SberClient& client, const Sender<ApiEvent>& events, LoginPacing pacing) {
    auto authorize = client.authorize_url();
    (void)events.send({ApiEvent::OpenUrl{authorize.url}});
    // The window drops its receiver when it closes or takes the code another way.
    auto code = wait_for_auth_code(redirect_port(client.redirect_uri), authorize.state, pacing,
                                   [&events] { return events.receiver_gone(); });
    if (!code) {
        (void)events.send({ApiEvent::Error{code.error()}});
        return;
    }
    (void)events.send({ApiEvent::Status{"обмен кода на токены..."}});
    auto answer = client.exchange_code(*code);
    if (!answer) {
        (void)events.send({ApiEvent::Error{"обмен кода не удался: " + answer.error()}});
        return;
    }
    (void)events.send({ApiEvent::LoginDone{std::move(answer->access_token), std::move(answer->refresh_token)}});
}

Receiver<ApiEvent> spawn_login_job(SberClient client, LoginPacing pacing) {
    auto [events, receiver] = make_channel<ApiEvent>();
    start_job_thread("вход в банк", [client = std::move(client), pacing, events = std::move(events)] {
        login_job(client, events, pacing);
    });
    return std::move(receiver);
}
