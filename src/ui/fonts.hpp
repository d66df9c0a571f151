#pragma once
// The window's fonts: DejaVu Sans for text (Latin, Cyrillic, punctuation, arrows), its monospace
// twin, a heading size, and the few emoji the interface draws, in colour where possible.

#include "ui/widgets.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Every emoji code point that a caption, button or message of the window uses.
std::span<const char32_t> interface_emoji();

struct _FcConfig;

// fontconfig's view of the installed fonts, held only while the fonts are loaded (its global
// default configuration would stay allocated for the life of the process).
class FontLookup {
public:
    FontLookup();
    ~FontLookup();
    FontLookup(const FontLookup&) = delete;
    FontLookup& operator=(const FontLookup&) = delete;
    // The font file fontconfig picks for a family; nullopt when it would substitute another family.
    std::optional<std::string> find(std::string_view family) const;

private:
    _FcConfig* m_config;
};

// Adds the fonts to the atlas, builds it and paints the colour emoji into it. Size is in pixels
// for the body text; the others follow it. Falls back to imgui's own font when none is found.
UiFonts load_ui_fonts(ImFontAtlas& atlas, float body_size);
