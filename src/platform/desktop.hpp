#pragma once
// Desktop facilities the window starts: the default browser, the file manager and the native
// folder chooser. Each starts its helper with an argument vector, never through a shell.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Whether the text starts with http:// or https:// (the scheme in any letter case).
bool is_web_address(std::string_view url);
// Opens an address in the user's default browser and does not wait for it.
[[nodiscard]] std::expected<void, std::string> open_url(std::string_view url);
// Shows a folder in the file manager and does not wait; the folder is not created beforehand.
[[nodiscard]] std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& folder);
// The modal folder chooser, starting in start_folder; nullopt when the user cancels.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string>
choose_folder(std::string_view title, const std::filesystem::path& start_folder);
