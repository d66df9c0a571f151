#pragma once
// fontconfig's view of the installed fonts (Linux only), held only while the fonts are looked up:
// its global default configuration would stay allocated for the life of the process.

#include <filesystem>
#include <optional>
#include <string_view>

struct _FcConfig;

class FontLookup {
public:
    FontLookup();
    ~FontLookup();
    FontLookup(const FontLookup&) = delete;
    FontLookup& operator=(const FontLookup&) = delete;
    // The font file fontconfig picks for a family; nullopt when it would substitute another family.
    std::optional<std::filesystem::path> find(std::string_view family) const;

private:
    _FcConfig* m_config;
};
