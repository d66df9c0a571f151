#pragma once
// The fonts the window tests draw with: the system's on Linux; on Windows those of the test fonts
// folder that the build makes from Debian's fonts (stand-ins for Windows' own), picked from it as
// the program picks from the system's fonts folder.

#include "platform/platform.hpp"
#include "platform/system_fonts.hpp"

#include <string_view>

inline SystemFonts test_fonts() {
    std::string_view folder = QUARROW_TEST_FONTS;
    return folder.empty() ? find_system_fonts() : windows_fonts_in_folder(utf8_to_path(folder));
}
