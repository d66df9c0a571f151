#pragma once
// The mail command line with its application folder and output stream passed in, so tests can
// run it against their own settings. Internal to the mail module and its tests.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

// A collection that ran but left messages for the next run ends with an error after its whole
// report, so that the program's exit code is 1.
[[nodiscard]] std::expected<void, std::string>
run_mail_cli(std::string_view option, const std::filesystem::path& app, std::ostream& out);

// "не удалось обработать 2 письма — повторю в следующий раз", the noun agreeing with the number.
std::string retry_error_text(std::size_t messages);
