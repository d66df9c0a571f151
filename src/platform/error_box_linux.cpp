// The modal error box on Linux: zenity's error dialog when a display is there, else nothing
// (the start-up log already holds the text).
#include "platform/platform.hpp"


void show_error_box(std::string_view title, std::string_view message) {
    bool has_display = env_var("DISPLAY").has_value() || env_var("WAYLAND_DISPLAY").has_value();
    if (!has_display) return;
    // --no-markup: the message is plain text and may hold <, > and & from error texts.
    (void)run_and_capture({"zenity", "--error", "--no-markup", "--title", std::string(title), "--text",
                           std::string(message)});
}

