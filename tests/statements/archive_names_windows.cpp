// No Windows locale has UTF-8 names: libarchive's writer converts them from the wide form.
#include "statements/archive_names.hpp"

#include <archive_entry.h>
#include <string>
#include <windows.h>

void set_entry_name_utf8(archive_entry* entry, const char* name) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), length);
    archive_entry_copy_pathname_w(entry, wide.c_str());
}
