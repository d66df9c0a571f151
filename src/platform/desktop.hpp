#pragma once
// Desktop facilities the window starts: the default browser, the file manager and the native
// folder chooser. Each starts its helper with an argument vector, never through a shell.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The address as the browser is to get it: an absolute http or https address with a server
// name, parsed and written out again by curl's URL parser (the scheme in small letters, letters
// outside ASCII in the path and query percent-encoded). Blanks, quotes and control characters
// are refused; the error text says why, in the user's words or the parser's.
[[nodiscard]] std::expected<std::string, std::string> web_address_for_browser(std::string_view url);
// Opens an address in the user's default browser and does not wait for it. Only what
// web_address_for_browser accepts is opened, in its written-out form.
[[nodiscard]] std::expected<void, std::string> open_url(std::string_view url);
// Shows a folder in the file manager and does not wait; the folder is not created beforehand.
[[nodiscard]] std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& folder);
// The modal folder chooser, starting in start_folder; nullopt when the user cancels.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string>
choose_folder(std::string_view title, const std::filesystem::path& start_folder);
