// The receiver of the bank's redirect on the loopback address: one request, one answer.
#include "platform/loopback_listener.hpp"
#include "sber/sber_internal.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace {

constexpr std::string_view kDonePage =
    "<html><body style='font-family:sans-serif'><h3>Авторизация завершена</h3><p>Можно вернуться в приложение "
    "quarrow и закрыть эту вкладку.</p></body></html>";

// Compares characters directly, so neither the locale nor a negative char matters, as both would
// with std::isspace.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The second blank-separated piece of the first line: the target of "GET /cb?code=… HTTP/1.1".
std::string request_target(std::string_view request) {
    // Without a newline find gives npos and the whole request counts as the line.
    std::string_view line = request.substr(0, request.find('\n'));
    int piece = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        // Only trailing blanks were left, so there is no further piece to count.
        if (start == i) break;
        if (++piece == 2) return std::string(line.substr(start, i - start));
    }
    // Reached with fewer than two pieces. "/" has no query, so redirect_result then reports the
    // missing state.
    return "/";
}

// The order of checks matters: a bank error is reported first, and a code is returned only after
// the state has matched. Codes and error texts leave as plain strings over one channel, so keep
// the beginnings of these texts as the header lists them.
std::string redirect_result(std::string_view target, std::string_view expected_state) {
    if (auto error = url_query_param(target, "error")) return "банк вернул ошибку: " + *error;
    auto state = url_query_param(target, "state");
    if (!state) return "в redirect нет параметра state — вход отклонён, начните заново";
    if (*state != expected_state) return "в redirect не тот параметр state — вход отклонён, начните заново";
    if (auto code = url_query_param(target, "code"); code && !code->empty()) return *code;
    return "в redirect не было параметра code";
}

// The bytes of one read, at most 8192: a browser's redirect request line arrives in its first
// segment. Empty when the connection closed, failed or sent nothing within the request wait,
// or when the login ended meanwhile.
std::string read_request(LoopbackConnection& connection, const LoginPacing& pacing,
                         const std::stop_token& stop) {
    // Fixed once, so repeated slices cannot stretch the wait.
    const auto give_up = std::chrono::steady_clock::now() + pacing.request_wait;
    while (!stop.stop_requested()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a millisecond left already counts as time over.
        if (left <= std::chrono::milliseconds::zero()) return {};
        // Waiting in slices lets a stop request be noticed early: with the defaults, 5 s is split
        // into waits of at most 250 ms.
        if (!connection.wait_readable(std::min(pacing.slice, left))) continue;
        std::array<char, 8192> buffer{};
        // A failed read becomes length 0, the same empty result as a closed connection.
        std::size_t length = connection.read_some(buffer).value_or(0);
        return std::string(buffer.data(), length);
    }
    return {};
}

} // namespace

void redirect_listener(std::uint16_t port, const std::string& expected_state,
                       const Sender<std::string>& result, LoginPacing pacing, std::stop_token stop) {
    auto listener = LoopbackListener::bind(port);
    if (!listener) {
        (void)result.send("не удалось слушать порт " + std::to_string(port) + " (" + listener.error() +
                          "). Порт должен совпадать с redirect_uri и быть свободным.");
        return;
    }
    // A stop during read_request comes back as an empty request; the continue below then leads
    // here and the loop ends without sending.
    while (!stop.stop_requested()) {
        auto connection = listener->accept(pacing.slice);
        if (!connection) {
            (void)result.send("не удалось принять соединение: " + connection.error());
            return;
        }
        // Nobody connected within this slice; go round to check for a stop.
        if (!*connection) continue;
        std::string request = read_request(**connection, pacing, stop);
        if (request.empty())
            continue; // closed or silent: dropped unanswered
        std::string target = request_target(utf8_with_replacements(request));

        // Content-Length must count bytes, and size() does: a Cyrillic letter in UTF-8 counts as
        // two.
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(kDonePage.size()) + "\r\nConnection: close\r\n\r\n" +
                            std::string(kDonePage);
        (void)(*connection)->write_all(reply);
        std::string text = redirect_result(target, expected_state);
        // Closes the browser's connection before the waiting side gets the result and can move on.
        connection->reset();
        (void)result.send(std::move(text));
        return;
    }
}
