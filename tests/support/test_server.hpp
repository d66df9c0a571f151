#pragma once
// A scripted HTTP(S) server on 127.0.0.1 (a free port of its own) for the network tests and the
// benchmarks: TLS with the test CA's server certificate, optionally demanding a client
// certificate signed by that CA, like the bank does. One handler answers every request; the
// server calls it under a lock, so a handler may keep plain state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TestRequest {
    std::string method;
    std::string path;   // without the query
    std::string target; // as sent: path and query
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> params; // decoded query (and form) fields

    std::optional<std::string> header(std::string_view name) const; // ASCII case ignored
    std::optional<std::string> param(std::string_view name) const;
};

struct TestResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;

    static TestResponse json(int status, std::string body) { return {status, std::move(body), "application/json", {}}; }
    static TestResponse text(int status, std::string body) { return {status, std::move(body), "text/plain", {}}; }
};

class TestServer {
public:
    enum class Tls { None, ServerOnly, Mutual };
    using Handler = std::function<TestResponse(const TestRequest&)>;

    explicit TestServer(Handler handler, Tls tls = Tls::Mutual);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::string base_url() const; // "https://127.0.0.1:{port}" (http:// without TLS)
    std::uint16_t port() const;
    // Replaces the handler (between requests).
    void set_handler(Handler handler);
    std::vector<TestRequest> requests() const;
    // Completed TLS handshakes, and how many of them resumed an earlier session.
    std::uint64_t tls_handshakes() const;
    std::uint64_t resumed_handshakes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// A base address at which nothing listens (a port just bound and released).
std::string unreachable_base_url();

// Files made by make_test_certs.sh, and the password of its .p12 files.
std::filesystem::path test_cert_path(std::string_view name);
std::string test_cert_bytes(std::string_view name);
std::string test_p12_password();
