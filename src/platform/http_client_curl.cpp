// The HTTP client over libcurl with OpenSSL.
#include "platform/http_client.hpp"
#include "platform/system_roots.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <limits>
#include <mutex>
#include <thread>

namespace {

template <auto Free> struct Deleter {
    template <class T> void operator()(T* handle) const { Free(handle); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CurlList = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;

void free_x509_stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using X509Stack = std::unique_ptr<STACK_OF(X509), Deleter<free_x509_stack>>;

// Banks still issue PKCS#12 files encrypted with RC2, which OpenSSL 3 keeps in its legacy
// provider; loading a provider explicitly stops the implicit default, so both are loaded. They
// stay loaded for the life of the process, held here so that nothing of them counts as lost.
OSSL_PROVIDER* g_legacy_provider = nullptr;
OSSL_PROVIDER* g_default_provider = nullptr;
void load_openssl_providers() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
        g_default_provider = OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
    });
}

// The last OpenSSL error of this thread as its own text, the queue cleared.
std::string openssl_error(std::string_view fallback) {
    unsigned long code = ERR_peek_last_error();
    std::string text;
    if (code != 0) {
        std::array<char, 256> buffer{};
        ERR_error_string_n(code, buffer.data(), buffer.size());
        text = buffer.data();
    }
    ERR_clear_error();
    return text.empty() ? std::string(fallback) : text;
}

Bio memory_bio(std::string_view bytes) {
    return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::expected<std::string, std::string> to_der(X509* cert) {
    int length = i2d_X509(cert, nullptr);
    if (length <= 0) return std::unexpected(openssl_error("сертификат не кодируется в DER"));
    std::string der(static_cast<std::size_t>(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert, &out);
    return der;
}

X509Ptr from_der(std::string_view der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct ResponseSink {
    HttpResponse response;
    std::optional<std::uint64_t> limit;
    bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<ResponseSink*>(user);
    std::size_t length = size * count;
    if (sink->limit && sink->response.body.size() + length > *sink->limit) {
        sink->too_large = true;
        return 0; // makes libcurl stop with a write error
    }
    sink->response.body.append(data, length);
    return length;
}

std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<ResponseSink*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    // Each answer of a redirect chain starts with its status line; keep the last one's headers.
    if (line.starts_with("HTTP/")) {
        sink->response.headers.clear();
        return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        sink->response.headers.push_back(
            {std::string(trim_ascii(line.substr(0, colon))), std::string(trim_ascii(line.substr(colon + 1)))});
    return length;
}

bool is_header_name_byte(unsigned char byte) {
    return byte > 0x20 && byte < 0x7F && byte != ':';
}

} // namespace

struct HttpClient::Impl {
    HttpClientOptions options;
    std::vector<X509Ptr> roots;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex pool_mutex;
    // Idle multi handles, each holding the open connections of the thread that used it last; a
    // thread takes back its own, so its next request finds its connection still open. Every
    // request gets a fresh easy handle: libcurl 7.88 keeps a pointer to the last header of an
    // easy handle's previous answer, and a next answer that begins with a folded header line
    // makes it write into freed memory.
    std::vector<std::pair<std::thread::id, CURLM*>> idle;

    ~Impl() {
        for (auto& [thread, multi] : idle) curl_multi_cleanup(multi);
        if (share) curl_share_cleanup(share);
    }

    CURLM* acquire() {
        {
            std::lock_guard lock(pool_mutex);
            auto me = std::this_thread::get_id();
            for (auto it = idle.begin(); it != idle.end(); ++it) {
                if (it->first != me) continue;
                CURLM* multi = it->second;
                idle.erase(it);
                return multi;
            }
            if (!idle.empty()) {
                CURLM* multi = idle.back().second;
                idle.pop_back();
                return multi;
            }
        }
        return curl_multi_init();
    }

    void release(CURLM* multi) {
        std::lock_guard lock(pool_mutex);
        idle.emplace_back(std::this_thread::get_id(), multi);
    }
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpClient::Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<HttpClient::Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
}

// Adds the roots of the system's own store where libcurl does not read it (Windows), and the
// extra roots, to the store that libcurl has filled with its default roots.
CURLcode add_extra_roots(CURL*, void* ssl_context, void* user) {
    auto* impl = static_cast<HttpClient::Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    add_system_store_roots(store);
    for (const auto& root : impl->roots) X509_STORE_add_cert(store, root.get()); // a repeat is harmless
    ERR_clear_error();
    return CURLE_OK;
}

template <class T> void set(CURL* handle, CURLoption option, T value) {
    // Options are set with values of the right types; a failure here only leaves the default.
    (void)curl_easy_setopt(handle, option, value);
}

// Runs one transfer to its end on the thread's multi handle, whose connection cache outlives
// the easy handle.
CURLcode perform(CURLM* multi, CURL* handle) {
    if (CURLMcode added = curl_multi_add_handle(multi, handle); added != CURLM_OK) return CURLE_FAILED_INIT;
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running > 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    CURLcode result = CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
    return result;
}

} // namespace

void http_global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        load_openssl_providers();
    });
}

void http_global_cleanup() {
    curl_global_cleanup();
    if (g_legacy_provider) OSSL_PROVIDER_unload(g_legacy_provider);
    if (g_default_provider) OSSL_PROVIDER_unload(g_default_provider);
    g_legacy_provider = g_default_provider = nullptr;
    // Otherwise OpenSSL's own exit handler does this, after main, whatever still runs then.
    OPENSSL_cleanup();
}

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
    http_global_init();
    auto impl = std::make_shared<Impl>();
    for (const auto& der : options.extra_roots) {
        auto cert = from_der(der);
        if (!cert) return std::unexpected("неверный корневой сертификат: " + openssl_error("не DER"));
        impl->roots.push_back(std::move(cert));
    }
    impl->options = std::move(options);
    impl->share = curl_share_init();
    if (!impl->share) return std::unexpected(std::string("не удалось создать общий кэш соединений"));
    curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
    return HttpClient(std::move(impl));
}

const HttpClientOptions& HttpClient::options() const { return m_impl->options; }

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
    for (const auto& header : request.headers) {
        bool valid = !header.name.empty();
        for (unsigned char c : header.name) valid = valid && is_header_name_byte(c);
        for (unsigned char c : header.value) valid = valid && is_header_value_byte(c);
        if (!valid) return std::unexpected("недопустимый заголовок HTTP " + header.name);
    }

    CURLM* multi = m_impl->acquire();
    if (!multi) return std::unexpected(std::string("не удалось создать HTTP-запрос"));
    struct Release {
        Impl* impl;
        CURLM* multi;
        CURL* handle = nullptr;
        ~Release() {
            if (handle) {
                // The buffer lives on this call's stack and is gone by now.
                curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
                curl_multi_remove_handle(multi, handle);
                curl_easy_cleanup(handle);
            }
            impl->release(multi);
        }
    } release{m_impl.get(), multi};
    CURL* handle = release.handle = curl_easy_init();
    if (!handle) return std::unexpected(std::string("не удалось создать HTTP-запрос"));
    set(handle, CURLOPT_SHARE, m_impl->share);

    const auto& options = m_impl->options;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    set(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
    set(handle, CURLOPT_NOSIGNAL, 1L);
    set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // Links and bank answers may name any scheme; only the web's two are ever fetched.
    set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    set(handle, CURLOPT_REDIR_PROTOCOLS_STR, options.https_redirects_only ? "https" : "http,https");
    if (options.user_agent) set(handle, CURLOPT_USERAGENT, options.user_agent->c_str());
    // libcurl would send a body again to wherever a 307 or 308 points.
    const bool follows = options.max_redirects > 0 && request.method == HttpMethod::Get;
    if (follows) {
        set(handle, CURLOPT_FOLLOWLOCATION, 1L);
        set(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    }
    if (options.max_body_bytes)
        set(handle, CURLOPT_MAXFILESIZE_LARGE,
            static_cast<curl_off_t>(std::min<std::uint64_t>(*options.max_body_bytes,
                                                            std::numeric_limits<curl_off_t>::max())));
    if (options.identity) {
        curl_blob blob{const_cast<char*>(options.identity->pkcs12.data()), options.identity->pkcs12.size(),
                       CURL_BLOB_COPY};
        set(handle, CURLOPT_SSLCERT_BLOB, &blob);
        set(handle, CURLOPT_SSLCERTTYPE, "P12");
        if (!options.identity->password.empty()) set(handle, CURLOPT_KEYPASSWD, options.identity->password.c_str());
    }
    if (!m_impl->roots.empty() || has_system_store_roots()) {
        set(handle, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
        set(handle, CURLOPT_SSL_CTX_DATA, m_impl.get());
        // A cached store would be shared between connections and miss (or keep) our roots.
        set(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }

    std::string url = url_with_query(request.url, request.query);
    set(handle, CURLOPT_URL, url.c_str());
    CurlList headers;
    auto add_header = [&](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
            (void)headers.release(); // the same list, grown by one entry
            headers.reset(grown);
        }
    };
    if (request.method == HttpMethod::Post) {
        set(handle, CURLOPT_POST, 1L);
        set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(handle, CURLOPT_POSTFIELDS, request.body.data());
        // Without a type of ours libcurl would name a form; "Content-Type:" removes its own.
        add_header(request.content_type ? "Content-Type: " + *request.content_type : "Content-Type:");
    }
    for (const auto& header : request.headers)
        add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    if (headers) set(handle, CURLOPT_HTTPHEADER, headers.get());

    ResponseSink sink;
    sink.limit = options.max_body_bytes;
    set(handle, CURLOPT_WRITEFUNCTION, write_body);
    set(handle, CURLOPT_WRITEDATA, &sink);
    set(handle, CURLOPT_HEADERFUNCTION, write_header);
    set(handle, CURLOPT_HEADERDATA, &sink);

    CURLcode result = perform(multi, handle);
    if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected("ответ больше " + std::to_string(options.max_body_bytes.value_or(0)) + " байт");
    if (result == CURLE_UNSUPPORTED_PROTOCOL && follows && options.https_redirects_only) {
        long redirects = 0;
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
        char* refused = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &refused);
        if (redirects > 0 && refused) {
            std::string_view address(refused);
            return std::unexpected("перенаправление на " + std::string(address.substr(0, address.find(':'))) +
                                   ":// не разрешено, только на https://");
        }
    }
    if (result != CURLE_OK)
        return std::unexpected(error_buffer[0] != '\0' ? std::string(error_buffer.data())
                                                       : std::string(curl_easy_strerror(result)));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    sink.response.status = static_cast<std::uint16_t>(status);
    char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    sink.response.effective_url = effective ? effective : url;
    return std::move(sink.response);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& header : headers)
        if (ascii_iequal(header.name, name)) return header.value;
    return std::nullopt;
}

HttpRequest http_get(std::string url, HttpFields query, HttpHeaders headers) {
    HttpRequest request;
    request.url = std::move(url);
    request.query = std::move(query);
    request.headers = std::move(headers);
    return request;
}

HttpRequest http_post_form(std::string url, const HttpFields& fields, HttpHeaders headers) {
    HttpRequest request = http_post_empty(std::move(url), std::move(headers));
    request.content_type = "application/x-www-form-urlencoded";
    for (const auto& [name, value] : fields) {
        if (!request.body.empty()) request.body += '&';
        request.body += form_urlencode(name) + "=" + form_urlencode(value);
    }
    return request;
}

HttpRequest http_post_json(std::string url, std::string json, HttpHeaders headers) {
    HttpRequest request = http_post_empty(std::move(url), std::move(headers));
    request.content_type = "application/json";
    request.body = std::move(json);
    return request;
}

HttpRequest http_post_empty(std::string url, HttpHeaders headers) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return request;
}

std::string form_urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                     c == '-' || c == '.' || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string url_with_query(std::string_view url, const HttpFields& fields) {
    std::string out(url);
    if (fields.empty()) return out;
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) out += '&';
        first = false;
        out += form_urlencode(name) + "=" + form_urlencode(value);
    }
    return out;
}

bool is_header_value_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

std::string http_status_text(std::uint16_t status) {
    struct Phrase {
        std::uint16_t code;
        const char* text;
    };
    static constexpr Phrase kPhrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
        {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
        {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
        {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& phrase : kPhrases)
        if (phrase.code == status) return std::to_string(status) + " " + phrase.text;
    return std::to_string(status) + " <unknown status code>";
}

std::expected<void, std::string> check_pkcs12(std::string_view archive, std::string_view password) {
    http_global_init();
    ERR_clear_error();
    auto bio = memory_bio(archive);
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) return std::unexpected(openssl_error("файл не является архивом PKCS#12"));
    std::string pass(password);
    EVP_PKEY* key_raw = nullptr;
    X509* cert_raw = nullptr;
    STACK_OF(X509)* chain_raw = nullptr;
    int parsed = PKCS12_parse(p12.get(), pass.c_str(), &key_raw, &cert_raw, &chain_raw);
    KeyPtr key(key_raw);
    X509Ptr cert(cert_raw);
    X509Stack chain(chain_raw);
    if (parsed != 1) return std::unexpected(openssl_error("неверный пароль или повреждённый архив"));
    if (!key || !cert) return std::unexpected(std::string("в архиве нет закрытого ключа с сертификатом"));
    ERR_clear_error();
    return {};
}

std::expected<std::vector<std::string>, std::string> pem_bundle_certificates(std::string_view pem) {
    http_global_init();
    ERR_clear_error();
    auto bio = memory_bio(pem);
    std::vector<std::string> certificates;
    while (true) {
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert) break;
        auto der = to_der(cert.get());
        if (!der) return std::unexpected(der.error());
        certificates.push_back(std::move(*der));
    }
    // Reaching the end of the text is the normal stop; any other error is a damaged block.
    unsigned long last = ERR_peek_last_error();
    if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE))
        return std::unexpected(openssl_error("повреждённый блок PEM"));
    ERR_clear_error();
    if (certificates.empty()) return std::unexpected(std::string("в тексте нет сертификатов PEM"));
    return certificates;
}

std::expected<std::string, std::string> pem_certificate(std::string_view pem) {
    http_global_init();
    ERR_clear_error();
    auto bio = memory_bio(pem);
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) return std::unexpected(openssl_error("не сертификат PEM"));
    return to_der(cert.get());
}

std::expected<std::string, std::string> der_certificate(std::string_view der) {
    http_global_init();
    ERR_clear_error();
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    if (!cert) return std::unexpected(openssl_error("не сертификат DER"));
    return to_der(cert.get());
}
