#pragma once
// The window's fonts: the system's text font (Latin, Cyrillic, punctuation, arrows), its monospace
// font, a heading size, and the few emoji the interface draws, in colour where possible.

#include "platform/system_fonts.hpp"
#include "ui/widgets.hpp"

#include <span>

// Every emoji code point that a caption, button or message of the window uses.
std::span<const char32_t> interface_emoji();

// Adds the fonts to the atlas, builds it and paints the colour emoji into it. Size is in pixels
// for the body text; the others follow it. Falls back to imgui's own font when none is found.
UiFonts load_ui_fonts(ImFontAtlas& atlas, float body_size);
// The same with the font files given.
UiFonts load_ui_fonts(ImFontAtlas& atlas, float body_size, const SystemFonts& files);
