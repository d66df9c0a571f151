// Desktop facilities on Linux: xdg-open for addresses and folders, zenity for the folder chooser.
#include "platform/desktop.hpp"
#include "platform/platform.hpp"

#include <vector>

namespace {

// xdg-open reads a leading "-" as an option; an absolute path or an address never starts so.
[[nodiscard]] std::expected<void, std::string> xdg_open(std::string target) {
    return start_detached({"xdg-open", std::move(target)});
}

} // namespace

std::expected<void, std::string> open_url(std::string_view url) {
    // xdg-open hands the address on to whatever handles its scheme, through scripts of its own.
    auto address = web_address_for_browser(url);
    if (!address) return std::unexpected("не удалось открыть адрес: " + address.error());
    if (auto started = xdg_open(std::move(*address)); !started)
        return std::unexpected("не удалось открыть адрес: " + started.error());
    return {};
}

std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& folder) {
    // A relative name could pass for an option or an address; the file manager gets a full path.
    auto absolute = folder.is_absolute() ? folder : std::filesystem::absolute(folder);
    if (auto started = xdg_open(path_to_utf8(absolute)); !started)
        return std::unexpected("не удалось открыть папку " + path_to_utf8(absolute) + ": " + started.error());
    return {};
}

std::expected<std::optional<std::filesystem::path>, std::string>
choose_folder(std::string_view title, const std::filesystem::path& start_folder) {
    // The trailing slash makes zenity open inside the folder rather than select it in its parent.
    std::string start = path_to_utf8(start_folder);
    if (!start.ends_with('/')) start += '/';
    auto chosen = run_and_capture({"zenity", "--file-selection", "--directory", "--title", std::string(title),
                                   "--filename", start});
    if (!chosen) return std::unexpected("не удалось открыть выбор папки: " + chosen.error());
    // zenity: 0 with the path and a line feed, 1 when cancelled, 5 on its own time-out, -1 on errors.
    if (chosen->exit_code != 0) return std::optional<std::filesystem::path>();
    std::string picked = chosen->output;
    while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();
    if (picked.empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(utf8_to_path(picked));
}
