// A download run of 400 statements against the fake bank answering at once, side by side with
// the curl command line sending the same 1200 requests over one kept-alive connection. Reports
// the time per task and the TLS handshakes the bank saw. Run by hand: build/bench/sber/sber_bench
#include "sber/sber.hpp"
#include "support/fake_sber_bank.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kTasks = 400;
const std::string kAccount = "40702810000000000001";

// Gives every task its own day: 0 is 2023-01-01, 365 is 2024-01-01 and the last, 399, is
// 2024-02-04.
std::string task_date(int n) { return format_ymd(*parse_ymd("2023-01-01") + n); }

// A scratch folder that lives for one iteration. Its name depends only on the process id, so two
// of them must not exist at once: the second would delete the first one's files.
struct Workspace {
    fs::path root = fs::temp_directory_path() / ("quarrow-sber-bench-" + std::to_string(::getpid()));
    Workspace() {
        fs::remove_all(root);
        fs::create_directories(root / "app" / "certs");
        fs::copy_file(test_cert_path("client.p12"), root / "app" / "sber_cert.p12");
        fs::copy_file(test_cert_path("ca.pem"), root / "app" / "certs" / "ca.pem");
    }
    ~Workspace() { fs::remove_all(root); }
};

// The fake bank's address, the workspace's certificate and the test password.
SberEnvironment bench_environment(const Workspace& workspace, const FakeSberBank& bank) {
    SberEnvironment environment;
    environment.api_base = bank.base_url();
    environment.app = workspace.root / "app";
    // Holds its own copy of the password and answers nothing for other names, so variables set in
    // the caller's shell cannot reach the client through this lookup.
    environment.env = [password = test_p12_password()](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "SBER_CERT_PASSWORD") return password;
        return std::nullopt;
    };
    return environment;
}

// Counters are averaged over the iterations, like the time.
void report(benchmark::State& state, double seconds, std::uint64_t handshakes, std::uint64_t resumed) {
    // The benchmarks are registered with manual time, so this is the only time counted; building
    // the workspace and the bank stays out of it.
    state.SetIterationTime(seconds);
    auto add = [&](const char* name, double value) {
        // Assignment replaces the counter, so the earlier sum is added by hand, and the library
        // divides it by the iterations at the end. Three runs of 2 s add 5 ms per task each, and
        // 15 / 3 reports 5.
        state.counters[name] = benchmark::Counter(state.counters[name].value + value, benchmark::Counter::kAvgIterations);
    };
    add("ms_per_task", seconds * 1000.0 / kTasks);
    add("tls_handshakes", static_cast<double>(handshakes));
    add("tls_resumed", static_cast<double>(resumed));
}

void BM_StatementJob(benchmark::State& state) {
    for (auto _ : state) {
        Workspace workspace;
        FakeSberBank bank;
        Settings settings;
        settings.profiles[0].access_token = "bench-token";
        std::vector<DownloadTask> tasks;
        for (int n = 0; n < kTasks; ++n) tasks.push_back({kAccount, task_date(n), 0});
        const SberEnvironment environment = bench_environment(workspace, bank);

        // The clock covers the whole job, from spawning it until its event channel closes, so the
        // client's setup inside the job and the filing are both counted.
        auto start = std::chrono::steady_clock::now();
        auto events = spawn_statement_job(settings, "", tasks, false, workspace.root / "out", environment);
        std::uint64_t downloaded = 0;
        // Reads until recv has nothing more to give, which marks the end of the job. Without a
        // Done event the count stays 0 and the check below reports the run as failed.
        while (auto event = events.recv())
            if (auto* done = std::get_if<ApiEvent::Done>(&event->value)) downloaded = done->downloaded;
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (downloaded != kTasks) state.SkipWithError("not every task was downloaded");
        report(state, elapsed.count(), bank.server().tls_handshakes(), bank.server().resumed_handshakes());
    }
}

// The same 1200 requests through the bank client's HTTP client alone, without filing, to tell
// the client's own cost from that of writing 400 statements safely to disk.
void BM_ClientRequestsOnly(benchmark::State& state) {
    for (auto _ : state) {
        Workspace workspace;
        FakeSberBank bank;
        const SberEnvironment environment = bench_environment(workspace, bank);
        // Created before the clock starts, unlike in the other two benchmarks, where the job and
        // the curl process set up their connections within the measured time.
        auto client = SberClient::create(Settings{}, std::nullopt, environment);
        if (!client) {
            state.SkipWithError(client.error().c_str());
            break;
        }
        const HttpHeaders headers = *bearer_headers("bench-token");
        auto start = std::chrono::steady_clock::now();
        bool all_answered = true;
        for (int n = 0; n < kTasks; ++n) {
            // The task number is computed, not read from the order's answer, so it has to match
            // the numbers the fake bank serves: 12345 for the first task, 12744 for the last.
            const std::string task = std::to_string(12345 + n);
            const std::string base = bank.base_url();
            auto order = client->http.send(http_get(base + "/fintech/api/v1/statement/files",
                                                    {{"accountNumber", kAccount},
                                                     {"statementDate", task_date(n)},
                                                     {"format", "1C"},
                                                     {"encoding", "WINDOWS"}},
                                                    headers));
            auto poll = client->http.send(http_get(base + "/fintech/api/v1/statement/tasks-for-download/" + task, {}, headers));
            // Sent without the bearer header, while the curl configuration below adds that header
            // to all its requests.
            auto file = client->http.send(http_get(base + "/files/" + task));
            // Evaluated after all three requests have been sent, so a failure does not shorten the
            // run. The order and the poll need only an answer; the file must also come with status
            // 200.
            all_answered = all_answered && order && poll && file && file->status == 200;
        }
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!all_answered) state.SkipWithError("a request failed");
        report(state, elapsed.count(), bank.server().tls_handshakes(), bank.server().resumed_handshakes());
    }
}

void BM_CurlCommandLine(benchmark::State& state) {
    for (auto _ : state) {
        Workspace workspace;
        FakeSberBank bank;
        // The same order, poll and file requests per task, in one curl process: one connection.
        const fs::path config = workspace.root / "curl.cfg";
        {
            // The stream lives in its own block so that the file is flushed and closed before curl
            // reads it.
            std::ofstream out(config);
            // These options hold for every URL in the file. With "fail" curl treats an HTTP error
            // status as a failed transfer instead of accepting the error page.
            out << "cert-type = P12\ncert = \"" << test_cert_path("client.p12").string() << ":"
                << test_p12_password() << "\"\ncacert = \"" << test_cert_path("ca.pem").string()
                << "\"\nheader = \"Authorization: Bearer bench-token\"\nsilent\nfail\n";
            for (int n = 0; n < kTasks; ++n) {
                const std::string task = std::to_string(12345 + n);
                // Curl pairs each url with an output in order, so each needs its own; a URL
                // without one would send its body to the captured standard output.
                out << "url = \"" << bank.base_url() << "/fintech/api/v1/statement/files?accountNumber=" << kAccount
                    << "&statementDate=" << task_date(n) << "&format=1C&encoding=WINDOWS\"\noutput = /dev/null\n";
                out << "url = \"" << bank.base_url() << "/fintech/api/v1/statement/tasks-for-download/" << task
                    << "\"\noutput = /dev/null\n";
                out << "url = \"" << bank.base_url() << "/files/" << task << "\"\noutput = /dev/null\n";
            }
        }
        // The configuration is already written, but starting the curl process and loading the
        // certificate count towards its time.
        auto start = std::chrono::steady_clock::now();
        auto result = run_and_capture({"curl", "-K", config.string()});
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!result || result->exit_code != 0) state.SkipWithError("curl failed");
        // By default curl's exit code reflects its last transfer, so the bank's own count, 3 * 400
        // = 1200, shows whether the earlier requests arrived too.
        if (bank.server().requests().size() != 3 * kTasks) state.SkipWithError("curl sent other requests");
        report(state, elapsed.count(), bank.server().tls_handshakes(), bank.server().resumed_handshakes());
    }
}

} // namespace

// The iteration count is fixed because each one starts a new bank and sends all its requests;
// otherwise the library would choose the number itself. UseManualTime is what makes it take the
// seconds given to report.
BENCHMARK(BM_StatementJob)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientRequestsOnly)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlCommandLine)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
