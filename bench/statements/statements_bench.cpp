// Throughput and peak memory of statement recognition and filing, with grep as the yardstick:
//   cmake --build build --target statements_bench && build/bench/statements/statements_bench
// Parsing a 10 MB Windows-1251 statement should take at most 4x the time `grep -c` needs to
// count its documents in the UTF-8 copy, and need less than 4x the input's size in memory.
#include "platform/platform.hpp"
#include "statements/statements.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <iconv.h>
#include <malloc.h>
#include <map>
#include <stdexcept>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSectionPattern = "^СекцияДокумент=";

// One payment document of a typical size (about 340 bytes in Windows-1251).
std::string document(std::size_t number, std::string_view account) {
    std::string n = std::to_string(number);
    return "СекцияДокумент=Платежное поручение\r\nНомер=" + n +
           "\r\nДата=05.02.2024\r\nСумма=" + n + ".00\r\nПлательщикСчет=40702810" + std::string(12 - n.size(), '0') + n +
           "\r\nПлательщик=ООО \"Поставщик " + n + "\"\r\nПлательщикИНН=7700000001\r\nПлательщикБанк1=ПАО Сбербанк\r\n" +
           "ПолучательСчет=" + std::string(account) +
           "\r\nПолучатель=ООО \"Ромашка\"\r\nПолучательИНН=7700000002\r\nПолучательБанк1=АО \"АЛЬФА-БАНК\"\r\n" +
           "НазначениеПлатежа=Оплата по счету " + n + " без НДС\r\nКонецДокумента\r\n";
}

// A statement of at least target_bytes in UTF-8, whose owner section is the last document, so
// the owner search runs through the whole file.
std::string statement_utf8(std::size_t target_bytes, std::string_view account) {
    std::string text = "1CClientBankExchange\r\nВерсияФормата=1.03\r\nКодировка=Windows\r\nОтправитель=Бухгалтерия\r\n"
                       "ДатаНачала=01.02.2024\r\nДатаКонца=29.02.2024\r\nРасчСчет=" +
                       std::string(account) + "\r\n";
    for (std::size_t number = 1; text.size() < target_bytes; ++number) text += document(number, "40702810999999999999");
    return text + document(0, account) + "КонецФайла\r\n";
}

std::string to_windows_1251(const std::string& utf8) {
    iconv_t converter = iconv_open("CP1251", "UTF-8");
    std::string input(utf8), output(utf8.size(), '\0');
    char* in = input.data();
    char* out = output.data();
    std::size_t in_left = input.size(), out_left = output.size();
    if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1))
        throw std::runtime_error("iconv");
    iconv_close(converter);
    output.resize(output.size() - out_left);
    return output;
}

// A Windows-1251 statement of about target_bytes (its Cyrillic takes one byte a letter, so the
// UTF-8 text is generated larger), with its UTF-8 source.
std::pair<std::string, std::string> windows_1251_statement(std::size_t target_bytes, std::string_view account) {
    std::string utf8 = statement_utf8(target_bytes, account);
    std::string windows_1251 = to_windows_1251(utf8);
    utf8 = statement_utf8(target_bytes * target_bytes / windows_1251.size(), account);
    return {to_windows_1251(utf8), utf8};
}

struct BigStatement {
    std::string windows_1251;
    std::string utf8;
    fs::path utf8_file;
};

// Set once the UTF-8 copy is on disk, so main removes it at the end.
fs::path g_utf8_file;

const BigStatement& big_statement() {
    static const BigStatement statement = [] {
        BigStatement made;
        std::tie(made.windows_1251, made.utf8) = windows_1251_statement(10'000'000, "40702810000000000001");
        made.utf8_file = fs::temp_directory_path() / ("quarrow-bench-" + std::to_string(::getpid()) + ".txt");
        if (!write_file_whole(made.utf8_file, made.utf8)) throw std::runtime_error("cannot write the UTF-8 copy");
        g_utf8_file = made.utf8_file;
        return made;
    }();
    return statement;
}

la_ssize_t append_output(archive*, void* target, const void* buffer, std::size_t length) {
    static_cast<std::string*>(target)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// 50 statements of 200 KB, each for its own account, deflated as archivers do.
const std::string& statements_zip() {
    static const std::string zip = [] {
        std::string out;
        archive* writer = archive_write_new();
        archive_write_set_format_zip(writer);
        archive_write_open2(writer, &out, nullptr, append_output, nullptr, nullptr);
        for (int i = 0; i < 50; ++i) {
            std::string account = "407028100000000000" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            std::string statement = windows_1251_statement(200'000, account).first;
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, ("выписка_" + account + ".txt").c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(statement.size()));
            archive_write_header(writer, entry);
            archive_write_data(writer, statement.data(), statement.size());
            archive_entry_free(entry);
        }
        archive_write_close(writer);
        archive_write_free(writer);
        return out;
    }();
    return zip;
}

std::size_t unpacked_zip_bytes() {
    static const std::size_t total = [] {
        std::size_t sum = 0;
        archive* reader = archive_read_new();
        archive_read_support_format_zip(reader);
        archive_read_open_memory(reader, statements_zip().data(), statements_zip().size());
        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK)
            sum += static_cast<std::size_t>(archive_entry_size(entry));
        archive_read_free(reader);
        return sum;
    }();
    return total;
}

// Resident set in bytes from /proc/self/status ("VmRSS", "VmHWM").
std::size_t status_bytes(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key) && line[key.size()] == ':') return std::stoul(line.substr(key.size() + 1)) * 1024;
    return 0;
}

// Memory the operation adds on top of what the process already holds (its input included),
// measured in a forked child so the timed runs keep the allocator's usual behaviour. There,
// freed memory goes back to the system and large blocks always come from it, so nothing the
// heap kept from earlier work can hide the peak; the resident high-water mark is reset, the
// operation runs once, and the new mark is read.
template <class Operation> std::size_t extra_peak_bytes(Operation&& operation) {
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        std::size_t before = status_bytes("VmRSS");
        operation();
        std::size_t peak = status_bytes("VmHWM");
        std::size_t extra = peak > before ? peak - before : 0;
        ssize_t written = ::write(fds[1], &extra, sizeof extra);
        ::_exit(written == sizeof extra ? 0 : 1);
    }
    ::close(fds[1]);
    std::size_t extra = 0;
    if (::read(fds[0], &extra, sizeof extra) != sizeof extra) extra = 0;
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return extra;
}

void report_memory(benchmark::State& state, std::size_t input_bytes, std::size_t extra) {
    state.counters["input_MB"] = static_cast<double>(input_bytes) / 1e6;
    state.counters["extra_peak_MB"] = static_cast<double>(extra) / 1e6;
    // Input plus what the operation added, against the input alone.
    state.counters["peak_x_input"] = static_cast<double>(input_bytes + extra) / static_cast<double>(input_bytes);
}

void parse_benchmark(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_1c_statement(bytes, "выписка.txt"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    auto info = parse_1c_statement(bytes, "выписка.txt");
    if (!info || !info->owner) state.SkipWithError("the generated statement was not read whole");
    state.counters["documents"] = info ? static_cast<double>(info->operation_count) : 0;
    report_memory(state, bytes.size(), extra_peak_bytes([&] { benchmark::DoNotOptimize(parse_1c_statement(bytes, "x")); }));
}

void BM_Parse_Windows1251_10MB(benchmark::State& state) { parse_benchmark(state, big_statement().windows_1251); }
void BM_Parse_Utf8(benchmark::State& state) { parse_benchmark(state, big_statement().utf8); }

void BM_GrepCountDocuments_Utf8(benchmark::State& state) {
    const auto& statement = big_statement();
    std::vector<std::string> argv = {"grep", "-c", std::string(kSectionPattern), path_to_utf8(statement.utf8_file)};
    for (auto _ : state) {
        auto result = run_and_capture(argv);
        if (!result || result->exit_code != 0) state.SkipWithError("grep failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * statement.utf8.size()));
}

void process_zip_benchmark(benchmark::State& state, bool fresh_folder) {
    const auto& zip = statements_zip();
    fs::path out = fs::temp_directory_path() / ("quarrow-bench-out-" + std::to_string(::getpid()));
    fs::remove_all(out);
    std::size_t filed = 0;
    auto run = [&] {
        auto result = process_statement_file(zip, "выписки.zip", out, std::nullopt, [](std::string) {});
        if (!result) state.SkipWithError(result.error().c_str());
        else filed = result->size();
    };
    if (!fresh_folder) run();
    for (auto _ : state) {
        if (fresh_folder) {
            state.PauseTiming();
            fs::remove_all(out);
            state.ResumeTiming();
        }
        run();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zip.size()));
    state.counters["filed"] = static_cast<double>(filed);
    state.counters["unpacked_MB_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * unpacked_zip_bytes()) / 1e6, benchmark::Counter::kIsRate);
    if (fresh_folder) fs::remove_all(out);
    report_memory(state, zip.size(), extra_peak_bytes(run));
    fs::remove_all(out);
}

void BM_ProcessZip_50x200KB_NewFiles(benchmark::State& state) { process_zip_benchmark(state, true); }
void BM_ProcessZip_50x200KB_AlreadyFiled(benchmark::State& state) { process_zip_benchmark(state, false); }

// Wall time throughout: grep runs in a child process, and filing waits for the disk.
BENCHMARK(BM_Parse_Windows1251_10MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parse_Utf8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepCountDocuments_Utf8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessZip_50x200KB_NewFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessZip_50x200KB_AlreadyFiled)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's time per iteration, so the grep ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark.
        for (const auto& run : runs)
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                m_seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio() const {
        auto parse = m_seconds.find("BM_Parse_Windows1251_10MB");
        auto grep = m_seconds.find("BM_GrepCountDocuments_Utf8");
        if (parse == m_seconds.end() || grep == m_seconds.end()) return;
        std::printf("parse (Windows-1251) / grep -c (UTF-8): %.2fx (target: at most 4x)\n",
                    parse->second / grep->second);
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char** argv) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    std::error_code ignored;
    if (!g_utf8_file.empty()) fs::remove(g_utf8_file, ignored);
    benchmark::Shutdown();
}
