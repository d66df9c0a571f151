#pragma once
// A bank client's surroundings for the tests: a temporary application folder, an environment
// of their own and the fake bank's address.

#include "sber/sber.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <map>
#include <memory>

struct TestEnvironment {
    TempDir app;
    std::shared_ptr<std::map<std::string, std::string>> variables = std::make_shared<std::map<std::string, std::string>>();
    std::shared_ptr<int> cert_searches = std::make_shared<int>(0);
    std::string api_base = unreachable_base_url();

    void set(const std::string& name, std::string value) { (*variables)[name] = std::move(value); }

    // Trusts the test CA and presents the test client's certificate.
    void trust_test_bank() {
        std::filesystem::create_directories(app.path() / "certs");
        std::filesystem::copy_file(test_cert_path("ca.pem"), app.path() / "certs" / "ca.pem");
        std::filesystem::copy_file(test_cert_path("client.p12"), app.path() / "sber_cert.p12");
        set("SBER_CERT_PASSWORD", test_p12_password());
    }

    SberEnvironment seam() const {
        SberEnvironment environment;
        environment.api_base = api_base;
        environment.app = app.path();
        environment.poll_pause = std::chrono::milliseconds(0);
        environment.env = [variables = variables, searches = cert_searches](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "SBER_CERT_PATH") ++*searches; // once per client build
            auto found = variables->find(name);
            if (found == variables->end()) return std::nullopt;
            return found->second;
        };
        return environment;
    }
};

inline Settings settings_with_token(std::string token, std::optional<std::string> auth_url = std::nullopt) {
    Settings settings;
    settings.profiles[0].access_token = std::move(token);
    settings.profiles[0].title = "Ромашка";
    if (auth_url) settings.auth_url = *auth_url;
    return settings;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(write_file_whole(path, bytes));
}
