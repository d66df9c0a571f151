#pragma once
// Drawing helpers shared by the tabs: the window's colours, the heading style, monospace and
// coloured labels. Only draw functions include this header.

#include "imgui.h"

#include <string_view>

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

// Long notes wrap at the window's edge instead of running out of sight.
inline void gray_note(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, kGray);
    ImGui::PushTextWrapPos(0.0f);
    label(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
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
