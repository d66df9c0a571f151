// Font loading. A colour emoji font holds colour bitmaps of fixed sizes (Noto Color Emoji) or
// outlines drawn in coloured layers (Segoe UI Emoji); imgui's FreeType builder neither scales the
// former nor draws either in colour here, so each emoji is rasterised with FreeType, scaled to the
// text size and placed as a custom glyph of the atlas. An outline font (Symbola, Segoe UI Symbol)
// draws in the text's colour whatever the colour font lacks, and an emoji that no font has takes
// no room at all rather than showing as a box.
#include "ui/fonts.hpp"

#include "platform/platform.hpp"

#include "imgui_freetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::array<char32_t, 27> kInterfaceEmoji{
    U'⏰', U'⏳', U'⏸', U'♻', U'⚙', U'⚠', U'✔', U'➕', U'➡', U'🌐', U'🏠', U'🏦', U'👤', U'💾',
    U'📂', U'📄', U'📋', U'📥', U'📬', U'🔄', U'🔌', U'🔐', U'🔑', U'🗑', U'🚪', U'🟡', U'🟢',
};

// Latin with Latin-1, Cyrillic, general punctuation (dashes, ellipsis), letter-like symbols (№),
// arrows and mathematical operators (the minus sign).
constexpr ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x2100, 0x214F,
                                   0x2190, 0x21FF, 0x2200, 0x22FF, 0};

constexpr float kHeadingScale = 1.375f;
constexpr float kMonoScale = 0.9375f;
// Pixels per em at which layered colour emoji are drawn before they are scaled to the text.
constexpr FT_UInt kLayeredEmojiPixels = 96;

// An emoji as the colour font holds it: premultiplied RGBA, one float per channel, drawn at em
// pixels per em.
struct EmojiImage {
    char32_t codepoint = 0;
    int width = 0;
    int height = 0;
    float em = 0.0f;
    std::vector<std::array<float, 4>> pixels;
};

struct FtLibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// Reads the emoji that the colour font has in colour; the others are left to the outline font.
// The file is read here, not by FreeType, whose own reading takes no UTF-8 path on Windows.
std::vector<EmojiImage> read_colour_emoji(const std::filesystem::path& path) {
    std::vector<EmojiImage> images;
    auto bytes = read_file_whole(path);
    if (!bytes) return images;
    FT_Library raw_library = nullptr;
    if (FT_Init_FreeType(&raw_library) != 0) return images;
    std::unique_ptr<FT_LibraryRec_, FtLibraryDeleter> library(raw_library);
    FT_Face raw_face = nullptr;
    if (FT_New_Memory_Face(library.get(), reinterpret_cast<const FT_Byte*>(bytes->data()),
                           static_cast<FT_Long>(bytes->size()), 0, &raw_face) != 0)
        return images;
    std::unique_ptr<FT_FaceRec_, FtFaceDeleter> face(raw_face);
    if (!FT_HAS_COLOR(face.get())) return images;
    FT_Int32 load_flags = FT_LOAD_COLOR;
    float em = 0.0f;
    if (FT_IS_SCALABLE(face.get())) {
        // Coloured layers over outlines: drawn at a size of our choosing.
        if (FT_Set_Pixel_Sizes(face.get(), 0, kLayeredEmojiPixels) != 0) return images;
        load_flags |= FT_LOAD_RENDER;
        em = static_cast<float>(kLayeredEmojiPixels);
    } else {
        // Colour bitmaps: the largest size the font has.
        if (face->num_fixed_sizes == 0) return images;
        int largest = 0;
        for (int index = 1; index < face->num_fixed_sizes; ++index)
            if (face->available_sizes[index].height > face->available_sizes[largest].height) largest = index;
        if (FT_Select_Size(face.get(), largest) != 0) return images;
        em = static_cast<float>(face->size->metrics.y_ppem);
    }

    for (char32_t codepoint : kInterfaceEmoji) {
        FT_UInt glyph = FT_Get_Char_Index(face.get(), codepoint);
        if (glyph == 0 || FT_Load_Glyph(face.get(), glyph, load_flags) != 0) continue;
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        // A glyph without colour layers comes out grey: that one is the outline font's.
        if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.width == 0 || bitmap.rows == 0) continue;
        EmojiImage image{codepoint, static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows), em, {}};
        image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
        for (unsigned y = 0; y < bitmap.rows; ++y) {
            const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
            for (unsigned x = 0; x < bitmap.width; ++x) {
                const unsigned char* bgra = row + x * 4;
                image.pixels.push_back({bgra[2] / 255.0f, bgra[1] / 255.0f, bgra[0] / 255.0f, bgra[3] / 255.0f});
            }
        }
        images.push_back(std::move(image));
    }
    return images;
}

// Area-averaged downscale of premultiplied pixels, then back to straight alpha for imgui's blending.
std::vector<ImU32> scale_emoji(const EmojiImage& image, int width, int height) {
    std::vector<ImU32> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    double step_x = static_cast<double>(image.width) / width;
    double step_y = static_cast<double>(image.height) / height;
    for (int y = 0; y < height; ++y) {
        int y0 = static_cast<int>(y * step_y);
        int y1 = std::max(y0 + 1, static_cast<int>((y + 1) * step_y));
        for (int x = 0; x < width; ++x) {
            int x0 = static_cast<int>(x * step_x);
            int x1 = std::max(x0 + 1, static_cast<int>((x + 1) * step_x));
            std::array<float, 4> sum{};
            int count = 0;
            for (int sy = y0; sy < std::min(y1, image.height); ++sy)
                for (int sx = x0; sx < std::min(x1, image.width); ++sx) {
                    const auto& pixel = image.pixels[static_cast<std::size_t>(sy * image.width + sx)];
                    for (std::size_t channel = 0; channel < 4; ++channel) sum[channel] += pixel[channel];
                    ++count;
                }
            float alpha = count ? sum[3] / static_cast<float>(count) : 0.0f;
            auto straight = [&](std::size_t channel) {
                if (alpha <= 0.0f) return 0u;
                float value = sum[channel] / static_cast<float>(count) / alpha;
                return static_cast<unsigned>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
            };
            auto alpha_byte = static_cast<unsigned>(std::lround(alpha * 255.0f));
            out[static_cast<std::size_t>(y * width + x)] = IM_COL32(straight(0), straight(1), straight(2), alpha_byte);
        }
    }
    return out;
}

struct PlacedEmoji {
    ImFont* font;
    char32_t codepoint;
    int rect;
    std::vector<ImU32> pixels;
};

void add_colour_emoji(ImFontAtlas& atlas, ImFont* font, float size, const std::vector<EmojiImage>& images,
                      std::vector<PlacedEmoji>& placed) {
    for (const auto& image : images) {
        // The font's own proportions at the text size, and never taller or wider than the text.
        float scale = std::min(size / image.em, size / static_cast<float>(std::max(image.width, image.height)));
        int width = std::max(1, static_cast<int>(std::lround(static_cast<float>(image.width) * scale)));
        int height = std::max(1, static_cast<int>(std::lround(static_cast<float>(image.height) * scale)));
        // Centred on the line, a little low, where capitals and digits sit.
        ImVec2 offset(0.0f, std::round((size - static_cast<float>(height)) * 0.5f + size * 0.05f));
        int rect = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(image.codepoint), width, height,
                                                static_cast<float>(width) + std::round(size * 0.1f), offset);
        placed.push_back({font, image.codepoint, rect, scale_emoji(image, width, height)});
    }
}

void paint_colour_emoji(ImFontAtlas& atlas, const std::vector<PlacedEmoji>& placed) {
    unsigned char* raw = nullptr;
    int texture_width = 0;
    int texture_height = 0;
    atlas.GetTexDataAsRGBA32(&raw, &texture_width, &texture_height);
    auto* texture = reinterpret_cast<ImU32*>(raw);
    for (const auto& emoji : placed) {
        const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(emoji.rect);
        if (!rect->IsPacked()) continue;
        for (int y = 0; y < rect->Height; ++y)
            for (int x = 0; x < rect->Width; ++x)
                texture[(rect->Y + y) * texture_width + rect->X + x] =
                    emoji.pixels[static_cast<std::size_t>(y * rect->Width + x)];
        // Drawn in their own colours, not tinted by the label's text colour.
        for (auto& glyph : emoji.font->Glyphs)
            if (glyph.Codepoint == emoji.codepoint) glyph.Colored = 1;
    }
}

// Outline fallback for the emoji without a colour image; ranges must outlive the atlas build.
ImFont* merge_outline_emoji(ImFontAtlas& atlas, const std::filesystem::path& path, float size, const ImWchar* ranges) {
    ImFontConfig config;
    config.MergeMode = true;
    config.PixelSnapH = true;
    return atlas.AddFontFromFileTTF(path_to_utf8(path).c_str(), size, &config, ranges);
}

// An emoji that no font has takes no room and draws nothing, instead of imgui's box.
void leave_out_missing_emoji(ImFont* font) {
    bool added = false;
    for (char32_t codepoint : kInterfaceEmoji) {
        if (font->FindGlyphNoFallback(static_cast<ImWchar>(codepoint))) continue;
        font->AddGlyph(nullptr, static_cast<ImWchar>(codepoint), 0, 0, 0, 0, 0, 0, 0, 0, 0.0f);
        added = true;
    }
    if (added) font->BuildLookupTable();
}

} // namespace

std::span<const char32_t> interface_emoji() { return kInterfaceEmoji; }

UiFonts load_ui_fonts(ImFontAtlas& atlas, float body_size) { return load_ui_fonts(atlas, body_size, find_system_fonts()); }

UiFonts load_ui_fonts(ImFontAtlas& atlas, float body_size, const SystemFonts& files) {
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();

    std::vector<EmojiImage> colour;
    if (files.colour_emoji) colour = read_colour_emoji(*files.colour_emoji);
    static std::vector<ImWchar> outline_ranges;
    outline_ranges.clear();
    for (char32_t codepoint : kInterfaceEmoji) {
        bool has_colour = std::any_of(colour.begin(), colour.end(),
                                      [&](const EmojiImage& image) { return image.codepoint == codepoint; });
        if (!has_colour) outline_ranges.insert(outline_ranges.end(), {codepoint, codepoint});
    }
    outline_ranges.push_back(0);

    std::vector<PlacedEmoji> placed;
    auto add_font = [&](const std::optional<std::filesystem::path>& file, float size) -> ImFont* {
        ImFont* font = nullptr;
        if (file) {
            ImFontConfig config;
            config.PixelSnapH = true;
            font = atlas.AddFontFromFileTTF(path_to_utf8(*file).c_str(), size, &config, kTextRanges);
        }
        if (!font) {
            ImFontConfig config;
            config.SizePixels = size;
            font = atlas.AddFontDefault(&config);
        }
        if (files.outline_emoji && outline_ranges.size() > 1)
            merge_outline_emoji(atlas, *files.outline_emoji, size, outline_ranges.data());
        add_colour_emoji(atlas, font, size, colour, placed);
        return font;
    };
    ImFont* body = add_font(files.text, body_size);
    UiFonts fonts;
    fonts.heading = add_font(files.text, std::round(body_size * kHeadingScale));
    fonts.mono = add_font(files.mono ? files.mono : files.text, std::round(body_size * kMonoScale));
    atlas.Build();
    paint_colour_emoji(atlas, placed);
    for (ImFont* font : {body, fonts.heading, fonts.mono}) leave_out_missing_emoji(font);
    return fonts;
}
