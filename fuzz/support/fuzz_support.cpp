/*
 * Surrounds a fuzz target with a world it controls: set-up at the start, scripted peers during an
 * input, and checks of the disk after it. A target turns its input into answers with parse_answers
 * and hands them to AnswerServer::script; connection threads then take them one by one under a
 * mutex as requests arrive. The scratch folder is one per process and is made on first use. Call
 * check_filed_under before clear_scratch_folder, since it looks at what the input left behind.
 */
#include "support/fuzz_support.hpp"

#include "mail/mail.hpp"
#include "platform/http_client.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib.h>
#include <netinet/in.h>
#include <sanitizer/lsan_interface.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

void init_fuzz_process() {
    // Only the character type category is set, so number formatting keeps the C locale. The
    // environment's locale is the fallback where C.UTF-8 is not installed.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        std::setlocale(LC_CTYPE, "");
    // Writing to a connection the peer has closed then returns an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    http_global_init();
    init_mail_libraries();
}

void fuzz_check_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
    std::abort();
}

bool is_utf8(std::string_view text) {
    // glib refuses NUL bytes, which are valid UTF-8: test the pieces between them.
    while (true) {
        auto nul = text.find('\0');
        std::string_view piece = text.substr(0, nul);
        if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr))
            return false;
        if (nul == std::string_view::npos)
            return true;
        // Steps over the NUL as well: "a\0b" is tested as "a" and then "b".
        text.remove_prefix(nul + 1);
    }
}

void check_filed_under(const std::vector<fs::path>& paths, const fs::path& out_dir) {
    for (const auto& path : paths) {
        // For out/2024-03-01/a.txt the parent's parent is out. A file directly in out, or one
        // level deeper, fails.
        FUZZ_CHECK(path.parent_path().parent_path() == out_dir);
        // symlink_status does not follow links, so a symbolic link fails even when it points to a
        // regular file.
        FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(path)));
    }
    // With an error code, a folder that does not exist gives an empty range instead of an
    // exception, so an input that filed nothing passes.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(scratch_folder(), ignored))
        FUZZ_CHECK(entry.path() == out_dir || entry.path().filename() == "state");
    for (const auto& entry : fs::recursive_directory_iterator(out_dir, ignored))
        FUZZ_CHECK(entry.path().parent_path() == out_dir ||
                   entry.path().parent_path().parent_path() == out_dir);
}

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

namespace {

struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        // Filing syncs every file it writes: in memory that costs nothing.
        std::error_code error;
        fs::path base =
            fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        // mkdtemp needs the six X at the end and overwrites them in this string, so path is taken
        // from it only afterwards.
        std::string pattern = (base / "quarrow-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

ScratchFolder& scratch() {
    static ScratchFolder folder;
    return folder;
}

} // namespace

const fs::path& scratch_folder() {
    return scratch().path;
}

void clear_scratch_folder() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(scratch_folder(), ignored))
        fs::remove_all(entry.path(), ignored);
}

std::expected<std::size_t, std::string> ScriptedStream::read_some(std::span<char> buffer) {
    // Gives what fits, and 0 once everything is played: ten bytes read through a buffer of four
    // come as 4, 4, 2, 0. m_at never passes the size, so the subtraction cannot wrap.
    std::size_t count = std::min(buffer.size(), m_bytes.size() - m_at);
    std::memcpy(buffer.data(), m_bytes.data() + m_at, count);
    m_at += count;
    return count;
}

std::expected<void, std::string> ScriptedStream::write_all(std::string_view) {
    return {};
}

// Never fails and returns one answer more than there are separators. Empty text therefore gives a
// single 200 with no headers and an empty body.
std::vector<ScriptedAnswer> parse_answers(std::string_view text) {
    std::vector<ScriptedAnswer> answers;
    while (true) {
        auto end = text.find(kAnswerSeparator);
        std::string_view piece = text.substr(0, end);
        ScriptedAnswer answer;
        auto line_end = piece.find('\n');
        std::string_view status = piece.substr(0, line_end);
        if (status.ends_with('\r'))
            status.remove_suffix(1);
        int number = 0;
        auto [stop, error] = std::from_chars(status.data(), status.data() + status.size(), number);
        // The number must fill the whole line: "404" is taken, while "404x" leaves the default
        // 200.
        if (error == std::errc() && stop == status.data() + status.size() && number >= 200 && number <= 599 &&
            number != 204 && number != 205 && number != 304)
            answer.status = number; // answers without a body would leave it on the connection
        piece = line_end == std::string_view::npos ? std::string_view() : piece.substr(line_end + 1);
        while (!piece.empty()) {
            line_end = piece.find('\n');
            std::string_view line = piece.substr(0, line_end);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            auto colon = line.find(':');
            // A line that is no header begins the body; the empty line before a body is dropped.
            if (!line.empty() && colon == std::string_view::npos)
                break;
            // Moving on after the test above keeps a line without a colon in the body. Moving on
            // before the continue statements below keeps a skipped header from being read again
            // forever.
            piece = line_end == std::string_view::npos ? std::string_view() : piece.substr(line_end + 1);
            if (line.empty())
                break;
            std::string_view value = line.substr(colon + 1);
            while (value.starts_with(' '))
                value.remove_prefix(1);
            // A header the server could not send as one line is left out.
            if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
                continue;
            std::string name(line.substr(0, colon));
            std::string lower = name;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The framing is the server's own.
            if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection")
                continue;
            answer.headers.emplace_back(std::move(name), std::string(value));
        }
        answer.body = std::string(piece);
        answers.push_back(std::move(answer));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + kAnswerSeparator.size());
    }
    return answers;
}

// The port is left at 0, so the system picks a free one and getsockname reports it; several fuzz
// processes can run side by side. The detached threads hold this pointer, so an instance must live
// as long as the process.
AnswerServer::AnswerServer() {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 64) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    m_port = ntohs(address.sin_port);
    std::thread([this] {
        // This switch is per thread, which is why serve() sets it again for its own thread.
        __lsan_disable();
        while (true) {
            int connection = accept(m_listener, nullptr, nullptr);
            if (connection >= 0)
                std::thread([this, connection] { serve(connection); }).detach();
        }
    }).detach();
}

std::string AnswerServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// List and position change under one lock, so no request sees a new list with an old position.
// Answers the previous input left unused are dropped.
void AnswerServer::script(std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(m_mutex);
    m_answers = std::move(answers);
    m_next = 0;
}

void AnswerServer::become_proxy() const {
    const std::string proxy = base_url();
    // libcurl reads the plain http variable in lower case only. Variables that exempt hosts are
    // removed below, or some addresses could bypass the server.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        setenv(name, proxy.c_str(), 1);
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
}

ScriptedAnswer AnswerServer::next_answer() {
    std::lock_guard lock(m_mutex);
    if (m_next < m_answers.size())
        return m_answers[m_next++];
    return ScriptedAnswer{500, {}, "script over"};
}

namespace {

// send may take only part of the bytes, so it repeats with the rest. False means the peer is gone.
bool send_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::size_t content_length(std::string_view head) {
    std::string lower(head);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break keeps a longer name such as X-Content-Length from matching. The
    // pattern is 17 characters, which is the offset to the value below.
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return 0;
    return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

} // namespace

void AnswerServer::serve(int connection) {
    // The server's own buffers are in flight while an input ends; they are not the program's.
    __lsan_disable();
    std::string pending;
    char buffer[16384];
    while (true) {
        auto head_end = pending.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        std::string head = pending.substr(0, head_end);
        std::size_t body_size = content_length(head);
        // The 4 is the empty line after the head. If the client closes early, only this inner loop
        // ends and the request is still answered.
        while (pending.size() < head_end + 4 + body_size) {
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
        // Removes just this request: a head of 100 bytes and a body of 20 take 124. Bytes of a
        // following request stay for the next round.
        pending.erase(0, std::min(pending.size(), head_end + 4 + body_size));
        // Refused before next_answer(), so a CONNECT uses up no scripted answer.
        if (head.starts_with("CONNECT ")) {
            send_all(connection, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }
        ScriptedAnswer answer = next_answer();
        std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
        for (const auto& [name, value] : answer.headers)
            reply += name + ": " + value + "\r\n";
        // The connection stays open, so the client needs this length to find the end of the body.
        // parse_answers drops scripted framing headers, which keeps this one from being
        // contradicted.
        reply += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
        reply += answer.body;
        if (!send_all(connection, reply))
            break;
    }
    close(connection);
}
