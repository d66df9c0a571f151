// The window's fonts on Windows: the files of the system's fonts folder.
#include "platform/system_fonts.hpp"

#include <windows.h>
#include <shlobj.h>

SystemFonts find_system_fonts() {
    // The folder as the system names it; the Windows folder's "Fonts" where that is not told.
    wchar_t folder[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return windows_fonts_in_folder(folder);
    UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return windows_fonts_in_folder(std::filesystem::path(folder) / L"Fonts");
}
