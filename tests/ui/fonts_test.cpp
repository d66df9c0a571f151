#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "test_fonts.hpp"
#include "ui/fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string hex(char32_t codepoint) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codepoint));
    return text;
}

// Whether some pixel of the glyph's rectangle in the atlas is well covered and not white: colour
// was painted (thin strokes scaled down cover no pixel whole).
bool painted_in_colour(const ImFontGlyph& glyph, const unsigned char* pixels, int width, int height) {
    int x0 = static_cast<int>(glyph.U0 * static_cast<float>(width));
    int x1 = static_cast<int>(glyph.U1 * static_cast<float>(width));
    int y0 = static_cast<int>(glyph.V0 * static_cast<float>(height));
    int y1 = static_cast<int>(glyph.V1 * static_cast<float>(height));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const unsigned char* p = pixels + (static_cast<std::ptrdiff_t>(y) * width + x) * 4;
            if (p[3] > 100 && std::min({p[0], p[1], p[2]}) < 240) return true;
        }
    return false;
}

// The interface's emoji must come out as drawn glyphs in every font the tabs use: a missing
// glyph is a box, an unscaled colour bitmap an empty gap.
TEST(Fonts, EveryFontDrawsCyrillicAndTheInterfaceEmoji) {
    ImFontAtlas atlas;
    UiFonts fonts = load_ui_fonts(atlas, 16.0f, test_fonts());
    ASSERT_TRUE(atlas.IsBuilt());
    ImFont* body = atlas.Fonts[0];
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    for (ImFont* font : {body, fonts.heading, fonts.mono}) {
        ASSERT_NE(font, nullptr);
        SCOPED_TRACE(font->FontSize);
        for (char32_t letter : {U'Ж', U'ё', U'№', U'—', U'…', U'→', U'«'})
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(letter)), nullptr) << hex(letter);
        int coloured = 0;
        for (char32_t emoji : interface_emoji()) {
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(emoji));
            ASSERT_NE(glyph, nullptr) << hex(emoji);
            EXPECT_TRUE(glyph->Visible) << hex(emoji);
            EXPECT_GE(glyph->X1 - glyph->X0, font->FontSize * 0.25f) << hex(emoji);
            EXPECT_LE(glyph->Y1 - glyph->Y0, font->FontSize * 1.1f) << "scaled to the text size";
            if (!glyph->Colored) continue;
            ++coloured;
            EXPECT_TRUE(painted_in_colour(*glyph, pixels, width, height)) << hex(emoji);
        }
        EXPECT_GT(coloured, 0) << "the colour emoji font was not used";
    }
}

// Without a colour font the outline font draws the emoji in the text's colour; without either
// an emoji takes no room, rather than showing imgui's box for a missing glyph.
TEST(Fonts, EmojiWithoutAFontAreLeftOutWithoutABox) {
    const SystemFonts all = test_fonts();
    ASSERT_TRUE(all.text && all.colour_emoji && all.outline_emoji);
    struct Case {
        const char* name;
        SystemFonts fonts;
        bool some_drawn;
    };
    const Case cases[] = {
        {"text font alone", {all.text, all.mono, std::nullopt, std::nullopt}, false},
        {"outline emoji only", {all.text, all.mono, std::nullopt, all.outline_emoji}, true},
        {"no font at all", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImFontAtlas atlas;
        UiFonts fonts = load_ui_fonts(atlas, 16.0f, c.fonts);
        int drawn = 0;
        for (ImFont* font : {atlas.Fonts[0], fonts.heading, fonts.mono})
            for (char32_t emoji : interface_emoji()) {
                const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(emoji));
                ASSERT_NE(glyph, nullptr) << hex(emoji);
                EXPECT_FALSE(glyph->Colored) << hex(emoji);
                if (glyph->Visible) {
                    ++drawn;
                    EXPECT_GT(glyph->AdvanceX, 0.0f) << hex(emoji);
                } else {
                    EXPECT_EQ(glyph->AdvanceX, 0.0f) << hex(emoji) << " leaves a gap";
                }
            }
        EXPECT_EQ(drawn > 0, c.some_drawn);
    }
}

// Windows keeps its fonts as files of known names in one folder; the first of each kind present
// is taken, and a missing kind stays missing.
TEST(Fonts, WindowsFontsFolderIsSearchedInOrder) {
    struct Case {
        std::vector<std::string> present;
        std::optional<std::string> text, mono, colour, outline;
    };
    const Case cases[] = {
        {{"arial.ttf", "tahoma.ttf", "segoeui.ttf", "cour.ttf", "consola.ttf", "seguiemj.ttf", "seguisym.ttf"},
         "segoeui.ttf", "consola.ttf", "seguiemj.ttf", "seguisym.ttf"},
        {{"arial.ttf", "tahoma.ttf", "cour.ttf", "seguisym.ttf"}, "tahoma.ttf", "cour.ttf", std::nullopt, "seguisym.ttf"},
        {{"arial.ttf"}, "arial.ttf", std::nullopt, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir folder;
        std::string trace;
        for (const auto& name : c.present) {
            ASSERT_TRUE(write_file_whole(folder.path() / name, "font"));
            trace += name + " ";
        }
        SCOPED_TRACE(trace);
        SystemFonts fonts = windows_fonts_in_folder(folder.path());
        auto name = [](const std::optional<std::filesystem::path>& file) {
            return file ? std::optional<std::string>(path_to_utf8(file->filename())) : std::nullopt;
        };
        EXPECT_EQ(name(fonts.text), c.text);
        EXPECT_EQ(name(fonts.mono), c.mono);
        EXPECT_EQ(name(fonts.colour_emoji), c.colour);
        EXPECT_EQ(name(fonts.outline_emoji), c.outline);
    }
}

TEST(Fonts, AFolderOfAFontsNameIsNoFont) {
    TempDir folder;
    std::filesystem::create_directories(folder.path() / "segoeui.ttf");
    ASSERT_TRUE(write_file_whole(folder.path() / "tahoma.ttf", "font"));
    EXPECT_EQ(windows_fonts_in_folder(folder.path()).text, folder.path() / "tahoma.ttf");
}

} // namespace
