// The window's fonts on Linux, by family through fontconfig: DejaVu for text, Noto Color Emoji
// for colour emoji and Symbola for the outlines.
#include "platform/fontconfig_lookup.hpp"
#include "platform/system_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <string>
#include <strings.h>

FontLookup::FontLookup() : m_config(FcInitLoadConfigAndFonts()) {}

FontLookup::~FontLookup() {
    if (m_config) FcConfigDestroy(m_config);
}

std::optional<std::filesystem::path> FontLookup::find(std::string_view family) const {
    if (!m_config) return std::nullopt;
    std::string name(family);
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
    if (!pattern) return std::nullopt;
    FcConfigSubstitute(m_config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(m_config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return std::nullopt;
    std::optional<std::filesystem::path> file;
    FcChar8* matched_family = nullptr;
    FcChar8* matched_file = nullptr;
    // fontconfig always answers with something; another family than the one asked for is no match.
    if (FcPatternGetString(match, FC_FAMILY, 0, &matched_family) == FcResultMatch &&
        FcPatternGetString(match, FC_FILE, 0, &matched_file) == FcResultMatch &&
        strcasecmp(reinterpret_cast<const char*>(matched_family), name.c_str()) == 0)
        file = std::filesystem::path(reinterpret_cast<const char*>(matched_file));
    FcPatternDestroy(match);
    return file;
}

SystemFonts find_system_fonts() {
    FontLookup installed;
    SystemFonts fonts;
    fonts.text = installed.find("DejaVu Sans");
    fonts.mono = installed.find("DejaVu Sans Mono");
    fonts.colour_emoji = installed.find("Noto Color Emoji");
    fonts.outline_emoji = installed.find("Symbola");
    return fonts;
}
