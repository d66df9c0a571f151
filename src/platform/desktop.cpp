// What the desktop facilities of every system share: the check of an address before the system
// is asked to open it, over curl's URL parser.
#include "platform/desktop.hpp"

#include <curl/curl.h>

#include <memory>

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (lower_ascii(url[i]) != scheme[i]) return false;
    return true;
}

} // namespace

std::expected<std::string, std::string> web_address_for_browser(std::string_view url) {
    // The handler of the address gets it inside a command line of its own making: a quote or a
    // blank could end the address there and start an option, a control character a new line.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F) return std::unexpected(std::string("в адресе управляющий символ"));
        if (c == ' ') return std::unexpected(std::string("в адресе пробел"));
        if (c == '"' || c == '\'') return std::unexpected(std::string("в адресе кавычка"));
    }
    // curl's parser takes one to three slashes after the scheme ("http:///path" names the host
    // "path"); an address that names no server before its path is refused here.
    std::size_t authority = 0;
    if (starts_with_scheme(url, "http://")) authority = 7;
    else if (starts_with_scheme(url, "https://")) authority = 8;
    else return std::unexpected(std::string("открываются только адреса http:// и https://"));
    if (authority < url.size() && (url[authority] == '/' || url[authority] == '\\'))
        return std::unexpected(std::string("в адресе нет имени сервера"));

    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
    // No scheme is guessed or added; letters outside ASCII in the path and the query are
    // percent-encoded, so what the browser gets is written in ASCII there.
    if (auto rc = curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_URLENCODE);
        rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    char* host = nullptr;
    if (auto rc = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    CurlText host_text(host);
    if (!host || !*host) return std::unexpected(std::string("в адресе нет имени сервера"));
    char* rebuilt = nullptr;
    if (auto rc = curl_url_get(parsed.get(), CURLUPART_URL, &rebuilt, 0); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    CurlText rebuilt_text(rebuilt);
    return std::string(rebuilt);
}
