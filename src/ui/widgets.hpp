#pragma once
// Drawing helpers shared by the tabs: the window's colours, the heading style, monospace and
// coloured labels. Only draw functions include this header.

#include "imgui.h"

#include <algorithm>
#include <cfloat>
#include <string>
#include <string_view>
#include <vector>

// The fonts beyond the default one; null (imgui's default font) until the shell has loaded them.
struct UiFonts {
    ImFont* heading = nullptr;
    ImFont* mono = nullptr;
};
UiFonts& ui_fonts();

inline const ImVec4 kGold{255.0f / 255, 215.0f / 255, 0.0f, 1.0f};
inline const ImVec4 kLightRed{255.0f / 255, 128.0f / 255, 128.0f / 255, 1.0f};
inline const ImVec4 kLightGreen{144.0f / 255, 238.0f / 255, 144.0f / 255, 1.0f};
inline const ImVec4 kGray{160.0f / 255, 160.0f / 255, 160.0f / 255, 1.0f};

inline void label(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

inline void colored_label(const ImVec4& colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    label(text);
    ImGui::PopStyleColor();
}

// A line that carries names, addresses or paths of any length: it wraps at the window's edge,
// since a tab does not scroll sideways.
inline void wrapped_label(std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    label(text);
    ImGui::PopTextWrapPos();
}

// Long notes wrap at the window's edge instead of running out of sight.
inline void colored_note(const ImVec4& colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    wrapped_label(text);
    ImGui::PopStyleColor();
}

inline void gray_note(std::string_view text) { colored_note(kGray, text); }

// The first cell of a row of a two-column grid, its label set on the text baseline of the field
// in the second cell, which is drawn next.
inline void grid_label(const char* text) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    label(text);
    ImGui::TableNextColumn();
}

// Puts the next item of that width on the current line when it fits there, else on a new line.
inline void same_line_if_fits(float next_width) {
    float right_edge = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + next_width;
    if (right_edge <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

struct ListLine {
    ImVec4 colour;
    std::string text;
};

// A bordered list as high as its wrapped lines, but no higher than max_height (then it scrolls).
inline void bounded_list(const char* id, const std::vector<ListLine>& lines, float max_height) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float wrap_width = ImGui::GetContentRegionAvail().x - style.WindowPadding.x * 2;
    float height = style.WindowPadding.y * 2;
    for (const auto& line : lines)
        height += ImGui::CalcTextSize(line.text.c_str(), nullptr, false, wrap_width).y + style.ItemSpacing.y;
    ImGui::BeginChild(id, ImVec2(0.0f, std::min(max_height, height)), true);
    for (const auto& line : lines) colored_note(line.colour, line.text);
    ImGui::EndChild();
}

inline void heading(std::string_view text) {
    ImGui::PushFont(ui_fonts().heading);
    label(text);
    ImGui::PopFont();
}

inline void mono_label(std::string_view text) {
    ImGui::PushFont(ui_fonts().mono);
    label(text);
    ImGui::PopFont();
}

inline void wrapped_mono_label(std::string_view text) {
    ImGui::PushFont(ui_fonts().mono);
    wrapped_label(text);
    ImGui::PopFont();
}

// The height of a scroll area of monospace lines: as high as its lines but no higher than
// max_height, with room for the sideways scroll bar when a line is wider than the area.
template <class Lines> float mono_area_height(const Lines& lines, float max_height, bool border) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // A child window without a border has no padding of its own.
    ImVec2 padding = border ? style.WindowPadding : ImVec2(0.0f, 0.0f);
    ImGui::PushFont(ui_fonts().mono);
    float widest = 0.0f;
    for (const auto& line : lines) {
        std::string_view text(line);
        widest = std::max(widest, ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
    }
    float height = static_cast<float>(lines.size()) * ImGui::GetTextLineHeightWithSpacing() + padding.y * 2;
    ImGui::PopFont();
    if (widest > ImGui::GetContentRegionAvail().x - padding.x * 2) height += style.ScrollbarSize;
    return std::min(max_height, height);
}

// Monospace lines in an area of their own that scrolls sideways when a line is wider than it.
template <class Lines> void mono_lines(const char* id, const Lines& lines) {
    ImGui::BeginChild(id, ImVec2(0.0f, mono_area_height(lines, FLT_MAX, false)), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    for (const auto& line : lines) mono_label(line);
    ImGui::EndChild();
}
