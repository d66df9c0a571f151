// Desktop facilities on Windows: the shell's handler for addresses and Explorer for folders.
#include "platform/desktop.hpp"
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

#include <windows.h>
#include <shellapi.h>

std::expected<void, std::string> open_url(std::string_view url) {
    // The shell opens the default browser for the address; values up to 32 are errors.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", utf8_to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return std::unexpected("не удалось открыть адрес: " + windows_error_text(GetLastError()));
    return {};
}

std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& folder) {
    std::error_code ec;
    auto absolute = folder.is_absolute() ? folder : std::filesystem::absolute(folder, ec);
    if (ec) absolute = folder;
    if (auto started = start_detached({"explorer", path_to_utf8(absolute)}); !started)
        return std::unexpected("не удалось открыть папку " + path_to_utf8(absolute) + ": " + started.error());
    return {};
}

std::expected<std::optional<std::filesystem::path>, std::string> choose_folder(std::string_view,
                                                                               const std::filesystem::path&) {
    return std::unexpected(std::string("не удалось открыть выбор папки: в этой сборке его нет"));
}
