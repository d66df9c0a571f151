// One frame of the window: the tab bar, the selected tab, and the two simple tabs.
#include "platform/platform.hpp"
#include "ui/tabs.hpp"
#include "ui/widgets.hpp"

#include "imgui_stdlib.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct TabEntry {
    const char* caption;
    const char* scroll_id;  // null: drawn straight into the central panel
};
constexpr std::array<TabEntry, 6> kTabs{{
    {"🏠 Главная", nullptr},
    {"📄 Выписки", nullptr},
    {"👤 Аккаунты", "tab_accounts"},
    {"🏦 Sber API", "tab_sber"},
    {"📬 Сбор с почты", "tab_mail"},
    {"⚙ Настройки", "tab_settings"},
}};

// The captions keep their own widths while the row fits. In a narrower window each shrinks by the
// same share, its end cut off and shown whole in its tooltip, so every tab stays in reach.
void tab_bar(App& app) {
    ImGui::BeginChild("tabs", ImVec2(0.0f, ImGui::GetFrameHeightWithSpacing()));
    float captions = 0.0f;
    for (const auto& entry : kTabs) captions += ImGui::CalcTextSize(entry.caption).x;
    float room = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x * (kTabs.size() - 1);
    float share = captions > room ? std::max(room, 0.0f) / captions : 1.0f;
    for (std::size_t index = 0; index < kTabs.size(); ++index) {
        if (index > 0) ImGui::SameLine();
        const char* caption = kTabs[index].caption;
        // Never 0, which would make the label as wide as the rest of the row.
        ImVec2 size(std::max(1.0f, std::floor(ImGui::CalcTextSize(caption).x * share)), 0.0f);
        if (ImGui::Selectable(caption, app.tab == index, 0, size)) app.tab = static_cast<std::uint8_t>(index);
        if (share < 1.0f && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", caption);
    }
    ImGui::EndChild();
}

void selected_tab(App& app, FrameRequests& requests, Instant now) {
    switch (app.tab) {
    case 2:
        accounts_tab(app.sber);
        break;
    case 3:
        statements_tab(app.sber, app.desktop);
        break;
    case 4:
        mail_tab(app.mail, requests, now);
        break;
    case 5:
        settings_tab(app.mail, app.desktop, now);
        break;
    }
}

// Once per channel: installing the waker wakes at once for events already waiting, which must not
// happen every frame while they wait for their tab.
template <class Event> void wake_on_events(std::optional<Receiver<Event>>& receiver, const ChannelWaker& waker) {
    if (receiver && waker && !receiver->has_waker()) receiver->set_waker(waker);
}

} // namespace

UiFonts& ui_fonts() {
    static UiFonts fonts;
    return fonts;
}

void home_tab(App& app) {
    heading("Hello from quarrow!");
    ImGui::Separator();
    ImGui::AlignTextToFramePadding();
    label("Твоё имя:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(240.0f);
    ImGui::InputText("##home_name_row", &app.greeting_name);
    if (ImGui::Button("Поздороваться")) ++app.greeting_clicks;
    wrapped_label("Привет, " + app.greeting_name + "! (нажатий: " + std::to_string(app.greeting_clicks) + ")");
}

void statements_stub_tab(App& app) {
    heading("Выписки");
    ImGui::Separator();
    if (ImGui::Button("Скачать выписку")) stub_create_file(app);
    ImGui::Separator();
    if (app.stub_error) colored_label(kLightRed, *app.stub_error);
    if (!app.stub_last_file) {
        label("Файл ещё не создан");
        return;
    }
    label("Создано файлов: " + std::to_string(app.stub_count));
    wrapped_label("Последний: " + path_to_utf8(*app.stub_last_file));
}

void App::update(FrameRequests& requests) {
    log_first_frame();
    requests.repaint_after(kIdleRepaint);
    auto current = now();
    run_auto_collect_timer(mail, current);

    // One undecorated window fills the viewport; the tab bar on top, the selected tab below.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                             ImGuiWindowFlags_NoSavedSettings |
                                             ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("quarrow", nullptr, kPanelFlags);
    tab_bar(*this);
    ImGui::Separator();
    if (tab == 0) {
        home_tab(*this);
    } else if (tab == 1) {
        statements_stub_tab(*this);
    } else {
        ImGui::BeginChild(kTabs[tab].scroll_id);
        selected_tab(*this, requests, current);
        ImGui::EndChild();
    }
    ImGui::End();
    // After the frame: the timer and the clicks of this frame may have started jobs.
    wake_on_events(mail.rx, waker);
    wake_on_events(sber.login_rx, waker);
    wake_on_events(sber.download_rx, waker);
}
