#pragma once
// Blocking HTTP(S) client shared by the bank API, the broker client and the mail side's link
// downloads. Copies share one set-up (TLS identity, extra roots, DNS and TLS session caches);
// each thread sends on an easy handle of its own, so a run of requests on one thread keeps its
// connection and its TLS session. Library types stay in the .cpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HttpHeader {
    std::string name;
    std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;
// Ordered name/value pairs of a query string or a form body.
using HttpFields = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { Get, Post };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    HttpFields query;   // appended to the url, form-encoded
    HttpHeaders headers;
    std::optional<std::string> content_type; // of the body; none sends no Content-Type
    std::string body;                        // sent with Post only
};

HttpRequest http_get(std::string url, HttpFields query = {}, HttpHeaders headers = {});
// POST of an application/x-www-form-urlencoded form, fields in the given order.
HttpRequest http_post_form(std::string url, const HttpFields& fields, HttpHeaders headers = {});
// POST of a JSON text with the content type application/json.
HttpRequest http_post_json(std::string url, std::string json, HttpHeaders headers = {});
// POST without a body (Content-Length: 0).
HttpRequest http_post_empty(std::string url, HttpHeaders headers = {});

struct HttpResponse {
    std::uint16_t status = 0;
    HttpHeaders headers;       // of the final answer (after redirects), in the order received
    std::string body;
    std::string effective_url; // the address that gave the final answer

    // The first header of that name, ASCII case ignored.
    std::optional<std::string> header(std::string_view name) const;
};

// A client identity for mutual TLS: the bytes of a PKCS#12 archive and its password.
struct ClientIdentity {
    std::string pkcs12;
    std::string password;
};

struct HttpClientOptions {
    // The whole request, the answer's body included.
    std::chrono::milliseconds timeout = std::chrono::seconds(90);
    std::optional<std::string> user_agent; // none: no User-Agent header at all
    // 0: a redirect is returned as the answer, not followed. Only GET requests follow redirects: a
    // request with a body (a form with a client secret, say) is never sent on to another address.
    std::uint32_t max_redirects = 0;
    // Redirects may then lead only to https addresses; one to another scheme is an error naming it.
    bool https_redirects_only = false;
    // An answer longer than this is an error, so a hostile server cannot make us hold it all.
    std::optional<std::uint64_t> max_body_bytes;
    std::optional<ClientIdentity> identity; // check it with check_pkcs12 first
    std::vector<std::string> extra_roots;   // DER certificates trusted besides the system's roots
};

class HttpClient {
public:
    // Fails only on bad extra roots or when the TLS library cannot be set up.
    [[nodiscard]] static std::expected<HttpClient, std::string> create(HttpClientOptions options);

    // Any status is a response; the error text (the library's own) is for a request that could
    // not be sent or whose answer did not arrive whole: connection, TLS, time-out, size bound.
    [[nodiscard]] std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;

    const HttpClientOptions& options() const;

    struct Impl;

private:
    explicit HttpClient(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<Impl> m_impl;
};

// Process-wide set-up of the HTTP library; main calls it before any thread starts.
void http_global_init();
// Its clean-up, with OpenSSL's: main calls it once no thread is left that makes HTTP or TLS
// calls; none may be made after it.
void http_global_cleanup();

// "404 Not Found", or "495 <unknown status code>" for a number without a standard phrase.
std::string http_status_text(std::uint16_t status);

// application/x-www-form-urlencoded form of one name or value: letters, digits and *-._ stay,
// a blank becomes '+', every other byte %XX.
std::string form_urlencode(std::string_view text);
// The url followed by '?' (or '&' when it already has a query) and the encoded fields.
std::string url_with_query(std::string_view url, const HttpFields& fields);

// A byte valid in a header value: horizontal tab, or 0x20..0xFF except 0x7F.
bool is_header_value_byte(unsigned char byte);

// Opens a PKCS#12 archive with the password; the error text is the TLS library's own cause.
// Older archives encrypted with RC2 open too.
[[nodiscard]] std::expected<void, std::string> check_pkcs12(std::string_view archive, std::string_view password);
// Certificates in the DER form that extra_roots takes.
// Every certificate block of a PEM text; fails when a block is damaged or none is there.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> pem_bundle_certificates(std::string_view pem);
// The first certificate block of a PEM text.
[[nodiscard]] std::expected<std::string, std::string> pem_certificate(std::string_view pem);
// One DER-encoded certificate, checked.
[[nodiscard]] std::expected<std::string, std::string> der_certificate(std::string_view der);
