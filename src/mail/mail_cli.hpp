#pragma once
// The mail command line with its application folder and output stream passed in, so tests can
// run it against their own settings. Internal to the mail module and its tests.

#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

[[nodiscard]] std::expected<void, std::string>
run_mail_cli(std::string_view option, const std::filesystem::path& app, std::ostream& out);
