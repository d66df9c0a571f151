#pragma once
// What the fuzz targets share: the program's process set-up, a scratch folder emptied between
// inputs, a byte stream that plays a server's bytes, and a local HTTP server that answers the
// requests of one input from a script (and stands as the proxy of every other address, so no
// input ever reaches the network).

#include "platform/tls_socket.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A property every input must keep; a broken one ends the run like a crash, with the input kept.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            fuzz_check_failed(#condition, __FILE__, __LINE__);                                               \
    } while (false)
[[noreturn]] void fuzz_check_failed(const char* condition, const char* file, int line);

// Each path is a file directly inside a date folder of out_dir, and out_dir is the only thing in
// the scratch folder: nothing was written anywhere else.
void check_filed_under(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& out_dir);
// Valid UTF-8, NUL bytes included (glib's test, independent of the program's own).
bool is_utf8(std::string_view text);

// The locale, SIGPIPE and library set-up that main does; every target calls it first.
void init_fuzz_process();

std::string_view as_text(const std::uint8_t* data, std::size_t size);

// A folder of its own in /dev/shm (else the system's temporary folder), removed at exit.
const std::filesystem::path& scratch_folder();
// Removes everything inside the scratch folder.
void clear_scratch_folder();

// Plays the given bytes as what the peer sends; whatever the client writes is dropped.
class ScriptedStream final : public ByteStream {
  public:
    explicit ScriptedStream(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override;
    std::expected<void, std::string> write_all(std::string_view bytes) override;

  private:
    std::string m_bytes;
    std::size_t m_at = 0;
};

struct ScriptedAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The answers of one input, written as text so seeds are easy to write by hand:
//   answer ("\n--next--\n" answer)*
// where each answer is a status line ("200"), header lines ("Content-Type: text/html"), an
// empty line and the body. A status outside 200..599, or one that carries no body (204, 205,
// 304), reads as 200.
std::vector<ScriptedAnswer> parse_answers(std::string_view text);
inline constexpr std::string_view kAnswerSeparator = "\n--next--\n";

// Plain HTTP/1.1 on 127.0.0.1, keep-alive, one thread per connection. Every request, whatever
// its target (a proxy request for another host included), gets the next scripted answer; once
// the script is used up, 500. CONNECT (https through the proxy) is refused with 403.
class AnswerServer {
  public:
    AnswerServer();
    std::uint16_t port() const { return m_port; }
    std::string base_url() const;
    void script(std::vector<ScriptedAnswer> answers);
    // Makes libcurl send every request of this process through this server.
    void become_proxy() const;

  private:
    void serve(int connection);
    ScriptedAnswer next_answer();

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    std::vector<ScriptedAnswer> m_answers;
    std::size_t m_next = 0;
};
