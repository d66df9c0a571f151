#pragma once
// What the end-to-end window tests of both systems share: the bank settings the program starts
// with, and what they look for in its start-up log.

#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

// Two logins, the first signed in with two accounts ticked and a title as long as real ones get,
// in broker mode without an address: the bank tabs then show their lists and the plan's counts,
// and after a click on the download button an error line.
inline constexpr std::string_view kBankSettings = R"({
  "redirect_uri": "https://localhost:28016",
  "scope": "openid",
  "sandbox": true,
  "profiles": [
    {
      "title": "ООО Ромашка — Иванов Иван",
      "access_token": "e2e-token",
      "accounts": ["40702810000000000001", "40702810000000000002"]
    },
    {
      "title": "ИП Васильков"
    }
  ],
  "use_broker": true,
  "broker_url": ""
})";

inline bool wait_for_log_line(const std::filesystem::path& log, std::string_view line, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto text = read_file_whole(log); text && text->find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The window closed on request, and its thread ended without an error.
inline void expect_window_closed_cleanly(const std::string& text) {
    EXPECT_NE(text.find("GUI: run_window завершён ("), std::string::npos) << text;
    EXPECT_NE(text.find(" мс), поток главного окна закрыт"), std::string::npos) << text;
    EXPECT_EQ(text.find("GUI: ошибка"), std::string::npos) << text;
}

// Without a display the window fails, the retry with software rendering (asked for by the
// system's `setting`) fails too, and the window mode still ends; no frame was drawn.
inline void expect_software_retry_then_end(const std::string& text, std::string_view setting) {
    const std::string lines[] = {"GUI: ошибка создания окна: ",
                                 "GUI: повтор с программным рендерингом (" + std::string(setting) + ")",
                                 "GUI: программный рендеринг тоже не сработал: ", "GUI: run_window завершён ("};
    std::size_t at = 0;
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        auto found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << text;
        at = found;
    }
    EXPECT_EQ(text.find("первый кадр"), std::string::npos) << text;
}
