#pragma once
// The font files the window draws with, as the system has them: fontconfig's families on Linux,
// the fonts folder on Windows. Any of them may be missing; the window then does without.

#include <filesystem>
#include <optional>

struct SystemFonts {
    std::optional<std::filesystem::path> text;  // Latin and Cyrillic
    std::optional<std::filesystem::path> mono;
    // Emoji in colour (colour layers or colour bitmaps), and in outline for those the colour font lacks.
    std::optional<std::filesystem::path> colour_emoji;
    std::optional<std::filesystem::path> outline_emoji;
};

SystemFonts find_system_fonts();

// Windows' choice among the files of its fonts folder, by their names there: Segoe UI, else
// Tahoma, else Arial for text; Consolas, else Courier New; Segoe UI Emoji in colour and Segoe UI
// Symbol in outline (Windows 7 has only the latter). Plain file names, so any system can test it.
SystemFonts windows_fonts_in_folder(const std::filesystem::path& folder);
