#pragma once
// Draws the window's frames without a window: an imgui context with a display size and the real
// fonts, and a pointer that clicks widgets found by their labels. imgui 1.86 has no input queue,
// so a click is the button held for one frame and released on the next.

#include "ui/app.hpp"
#include "ui/fonts.hpp"
#include "ui/item_hooks.hpp"

#include "imgui.h"
#include "imgui_internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class FrameDriver : public ItemObserver {
public:
    FrameDriver() {
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(760.0f, 560.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        ui_fonts() = load_ui_fonts(*io.Fonts, 16.0f);
        m_context->TestEngine = this;
        m_context->TestEngineHookItems = true;
    }
    ~FrameDriver() override {
        ui_fonts() = {};
        ImGui::DestroyContext(m_context);
    }
    FrameDriver(const FrameDriver&) = delete;
    FrameDriver& operator=(const FrameDriver&) = delete;

    FrameRequests frame(App& app) {
        m_labels.clear();
        ImGui::NewFrame();
        if (!record_text) {
            FrameRequests requests;
            app.update(requests);
            ImGui::Render();
            m_text.clear();
            return requests;
        }
        // imgui logs what it draws into a file, here one in memory, until the end of the window.
        // Depth 0: logging must not open the collapsed sections it passes.
        char* log_data = nullptr;
        std::size_t log_size = 0;
        ImGui::LogBegin(ImGuiLogType_File, 0);
        m_context->LogFile = open_memstream(&log_data, &log_size);
        FrameRequests requests;
        app.update(requests);
        ImGui::LogFinish();
        ImGui::Render();
        m_text.assign(log_data ? log_data : "", log_size);
        std::free(log_data);
        return requests;
    }

    // Off: frames are drawn as the window draws them, without the text log, which keeps imgui
    // from skipping what lies out of sight (and so hides faults of scrolling); text() stays empty.
    bool record_text = true;

    void resize(float width, float height) { ImGui::GetIO().DisplaySize = ImVec2(width, height); }

    // Every text the last frame drew where it could be seen, labels of widgets included. A popup
    // ends the log with its own end, so a frame with an open popup shows less.
    const std::string& text() const { return m_text; }
    bool shows(std::string_view line) const { return m_text.find(line) != std::string::npos; }

    // A key pressed with Ctrl held for one frame, then released. Keys are indexed as the window
    // shell's GLFW backend indexes them: letters by their upper-case ASCII code.
    void press_with_ctrl(App& app, int key) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeysDown[key] = true;
        frame(app);
        io.KeyCtrl = false;
        io.KeysDown[key] = false;
        frame(app);
    }

    // Clicks the widget drawn with this label in the last frame; false when there was none.
    [[nodiscard]] bool click(App& app, const std::string& label) {
        auto center = center_of(label);
        if (!center) return false;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = *center;
        frame(app);
        io.MouseDown[0] = true;
        frame(app);
        io.MouseDown[0] = false;
        frame(app);
        return true;
    }

    // A double click turns a drag field into a text field with its number selected; typing replaces it.
    [[nodiscard]] bool type_number(App& app, const std::string& label, const std::string& digits) {
        auto center = center_of(label);
        if (!center) return false;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = *center;
        frame(app);
        for (int press = 0; press < 2; ++press) {
            io.MouseDown[0] = true;
            frame(app);
            io.MouseDown[0] = false;
            frame(app);
        }
        io.AddInputCharactersUTF8(digits.c_str());
        frame(app);
        return true;
    }

    // Clicks into a text field and types; the field keeps the keyboard until something else is clicked.
    [[nodiscard]] bool type_into(App& app, const std::string& label, const std::string& text) {
        if (!click(app, label)) return false;
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        frame(app);
        return true;
    }

    // Turns the mouse wheel over a point for one frame; positive notches scroll up.
    void wheel(App& app, ImVec2 at, float notches) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(app);
        io.MouseWheel = notches;
        frame(app);
        io.MouseWheel = 0.0f;
    }

    bool drawn(const std::string& label) const { return m_labels.contains(label); }

    // Where the widget drawn with this label in the last frame lies, in display coordinates.
    std::optional<ImRect> rect_of(const std::string& label) const {
        auto found = m_labels.find(label);
        if (found == m_labels.end()) return std::nullopt;
        auto box = m_boxes.find(found->second);
        if (box == m_boxes.end()) return std::nullopt;
        return box->second;
    }

    // The scroll area drawn with this id; imgui names a child "{parent}/{id}_{hash}".
    static ImGuiWindow* scroll_area(std::string_view id) {
        std::string part = "/" + std::string(id) + "_";
        for (ImGuiWindow* window : GImGui->Windows)
            if (std::string_view(window->Name).find(part) != std::string_view::npos) return window;
        return nullptr;
    }

    void item_added(unsigned id, float x0, float y0, float x1, float y1) override {
        m_boxes[id] = ImRect(x0, y0, x1, y1);
    }
    void item_labelled(unsigned id, std::string_view label) override { m_labels[std::string(label)] = id; }

private:
    std::optional<ImVec2> center_of(const std::string& label) const {
        auto box = rect_of(label);
        if (!box) return std::nullopt;
        return box->GetCenter();
    }

    ImGuiContext* m_context = nullptr;
    std::string m_text;
    std::map<std::string, unsigned> m_labels;
    std::map<unsigned, ImRect> m_boxes;
};
