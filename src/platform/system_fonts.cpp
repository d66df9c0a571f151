// The font files Windows keeps in its fonts folder, picked by name.
#include "platform/system_fonts.hpp"

#include <initializer_list>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> first_present(const fs::path& folder, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        std::error_code ec;
        fs::path file = folder / fs::path(name);
        if (fs::is_regular_file(file, ec)) return file;
    }
    return std::nullopt;
}

} // namespace

SystemFonts windows_fonts_in_folder(const fs::path& folder) {
    SystemFonts fonts;
    fonts.text = first_present(folder, {"segoeui.ttf", "tahoma.ttf", "arial.ttf"});
    fonts.mono = first_present(folder, {"consola.ttf", "cour.ttf"});
    fonts.colour_emoji = first_present(folder, {"seguiemj.ttf"});
    fonts.outline_emoji = first_present(folder, {"seguisym.ttf"});
    return fonts;
}
