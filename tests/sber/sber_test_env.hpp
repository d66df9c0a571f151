/*
 * Gives each test its own isolated client and turns the client's events into comparable text. A
 * test fills a TestEnvironment with files and variables, and seam() turns it into the
 * SberEnvironment that SberClient::create takes. Variables and the search counter are shared with
 * the lookup function made there, so later changes remain visible to it, while address, folder and
 * body bound are copied at that moment. On the way back, drain empties the event channel and
 * describe_all makes one line of each event.
 */
#pragma once
// A bank client's surroundings for the tests: a temporary application folder, an environment
// of their own and the fake bank's address.

#include "sber/sber.hpp"
#include "statements/fixtures.hpp"
#include "support/fake_sber_bank.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <map>
#include <variant>
#include <memory>

struct TestEnvironment {
    TempDir app;
    std::shared_ptr<std::map<std::string, std::string>> variables = std::make_shared<std::map<std::string, std::string>>();
    std::shared_ptr<int> cert_searches = std::make_shared<int>(0);
    // A test that forgets to name its fake bank gets a failed connection and never calls a real
    // one.
    std::string api_base = unreachable_base_url();
    std::optional<std::uint64_t> max_body_bytes; // the client's bound when set

    // Adds or overwrites; an empty value still counts as set.
    void set(const std::string& name, std::string value) { (*variables)[name] = std::move(value); }

    // Trusts the test CA and presents the test client's certificate.
    void trust_test_bank() {
        // copy_file does not create folders, and it fails when the target exists, so call this
        // once per environment.
        std::filesystem::create_directories(app.path() / "certs");
        std::filesystem::copy_file(test_cert_path("ca.pem"), app.path() / "certs" / "ca.pem");
        std::filesystem::copy_file(test_cert_path("client.p12"), app.path() / "sber_cert.p12");
        set("SBER_CERT_PASSWORD", test_p12_password());
    }

    SberEnvironment seam() const {
        SberEnvironment environment;
        environment.api_base = api_base;
        environment.app = app.path();
        // Polling runs without waiting, which lets tests go through dozens of polls.
        environment.poll_pause = std::chrono::milliseconds(0);
        // Left alone when unset, so the client's default bound applies.
        if (max_body_bytes) environment.max_body_bytes = *max_body_bytes;
        // Captures the shared pointers and not this object, so the function stays valid after the
        // TestEnvironment is gone.
        environment.env = [variables = variables, searches = cert_searches](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "SBER_CERT_PATH") ++*searches; // once per client build
            auto found = variables->find(name);
            // Unset and empty are different answers, and the client's rules for them are tested
            // separately.
            if (found == variables->end()) return std::nullopt;
            return found->second;
        };
        return environment;
    }
};

inline Settings settings_with_token(std::string token, std::optional<std::string> auth_url = std::nullopt) {
    Settings settings;
    // Relies on default Settings holding at least one profile.
    settings.profiles[0].access_token = std::move(token);
    settings.profiles[0].title = "Ромашка";
    if (auth_url) settings.auth_url = *auth_url;
    return settings;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    // In a helper, ASSERT leaves only the helper: the test is marked failed, but its next lines
    // still run.
    ASSERT_TRUE(write_file_whole(path, bytes));
}

// One line per event, for comparing event sequences.
inline std::string describe(const ApiEvent& event) {
    // std::visit needs an overload for every alternative, so a new kind of event fails to compile
    // until it has a line here.
    struct Describe {
        std::string operator()(const ApiEvent::OpenUrl& e) const { return "open " + e.url; }
        std::string operator()(const ApiEvent::LoginDone&) const { return "login done"; }
        std::string operator()(const ApiEvent::BankTask& e) const { return "task " + std::to_string(e.task_id); }
        // The file name alone, because the temporary folder differs from run to run.
        std::string operator()(const ApiEvent::Saved& e) const { return "saved " + path_to_utf8(e.path.filename()); }
        std::string operator()(const ApiEvent::Failed& e) const { return "failed " + e.label + " | " + e.error; }
        std::string operator()(const ApiEvent::Skipped& e) const { return "skipped " + e.text; }
        std::string operator()(const ApiEvent::BrokerLoginDone&) const { return "broker login done"; }
        std::string operator()(const ApiEvent::Done& e) const {
            // Two downloaded and one skipped with three files read "done 3 files, 2/1/0".
            return "done " + std::to_string(e.files.size()) + " files, " + std::to_string(e.downloaded) + "/" +
                   std::to_string(e.skipped) + "/" + std::to_string(e.errors);
        }
        std::string operator()(const ApiEvent::Status& e) const { return e.text; }
        std::string operator()(const ApiEvent::Error& e) const { return "error " + e.text; }
    };
    return std::visit(Describe{}, event.value);
}

// Every event until the sender is gone.
inline std::vector<ApiEvent> drain(Receiver<ApiEvent>& receiver) {
    // The caller must let go of its sender first, as BankFixture::download does; otherwise the
    // loop does not end.
    std::vector<ApiEvent> events;
    while (auto event = receiver.recv()) events.push_back(std::move(*event));
    return events;
}

inline std::vector<std::string> describe_all(const std::vector<ApiEvent>& events) {
    std::vector<std::string> lines;
    for (const auto& event : events) lines.push_back(describe(event));
    return lines;
}

// A ZIP archive as the bank sends it for several accounts: three statements of that date.
inline TestResponse zip_of_three_statements(const std::string& date) {
    // The entries differ in extension and folder on purpose, to show what survives in the stored
    // names.
    return TestResponse{200,
                        write_zip({{"a.txt", one_c_statement("40702810000000000001", date)},
                                   {"b.txt", one_c_statement("40702810000000000002", date)},
                                   {"dir/c.1c", one_c_statement("40702810000000000003", date)}}),
                        "application/zip",
                        {}};
}
