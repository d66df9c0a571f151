// The modal error box on Windows.
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

#include <windows.h>

namespace {

// A process without an interactive desktop (a service, a scheduled task run in the background)
// would wait on a box that nobody can see or close; the start-up log holds the text anyway.
bool has_visible_desktop() {
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace

void show_error_box(std::string_view title, std::string_view message) {
    if (!has_visible_desktop()) return;
    (void)MessageBoxW(nullptr, utf8_to_wide(message).c_str(), utf8_to_wide(title).c_str(), MB_OK | MB_ICONERROR);
}
