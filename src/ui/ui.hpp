#pragma once
// The window: shell, application object, tabs and their controllers.

#include <expected>
#include <string>

// Opens the window and blocks for its life; the error text is the shell's own.
[[nodiscard]] std::expected<void, std::string> run_window(bool hardware_acceleration);
// The name of the call above, as the closing log line of window mode names it.
inline constexpr const char* kWindowRunCall = "run_window";
