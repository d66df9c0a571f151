#include "ui/fonts.hpp"

#include <gtest/gtest.h>

namespace {

// The interface's emoji must come out as drawn glyphs in every font the tabs use: a missing
// glyph is a box, an unscaled colour bitmap an empty gap.
TEST(Fonts, EveryFontDrawsCyrillicAndTheInterfaceEmoji) {
    ImFontAtlas atlas;
    UiFonts fonts = load_ui_fonts(atlas, 16.0f);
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
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(letter)), nullptr)
                << "U+" << std::hex << static_cast<unsigned>(letter);
        int coloured = 0;
        for (char32_t emoji : interface_emoji()) {
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(emoji));
            ASSERT_NE(glyph, nullptr) << "U+" << std::hex << static_cast<unsigned>(emoji);
            EXPECT_TRUE(glyph->Visible) << "U+" << std::hex << static_cast<unsigned>(emoji);
            EXPECT_GE(glyph->X1 - glyph->X0, font->FontSize * 0.5f);
            EXPECT_LE(glyph->Y1 - glyph->Y0, font->FontSize * 1.1f) << "scaled to the text size";
            if (!glyph->Colored) continue;
            ++coloured;
            // Some pixel of the glyph's rectangle must be opaque and not white: colour was painted.
            int x0 = static_cast<int>(glyph->U0 * static_cast<float>(width));
            int x1 = static_cast<int>(glyph->U1 * static_cast<float>(width));
            int y0 = static_cast<int>(glyph->V0 * static_cast<float>(height));
            int y1 = static_cast<int>(glyph->V1 * static_cast<float>(height));
            bool painted = false;
            for (int y = y0; y < y1 && !painted; ++y)
                for (int x = x0; x < x1 && !painted; ++x) {
                    const unsigned char* p = pixels + (static_cast<std::ptrdiff_t>(y) * width + x) * 4;
                    painted = p[3] > 200 && (p[0] != 255 || p[1] != 255 || p[2] != 255);
                }
            EXPECT_TRUE(painted) << "U+" << std::hex << static_cast<unsigned>(emoji);
        }
        EXPECT_GT(coloured, 0) << "the colour emoji font was not used";
    }
}

TEST(Fonts, FontconfigSubstitutesNoOtherFamily) {
    FontLookup lookup;
    EXPECT_TRUE(lookup.find("DejaVu Sans").has_value());
    EXPECT_EQ(lookup.find("Нет Такого Шрифта"), std::nullopt);
}

} // namespace
