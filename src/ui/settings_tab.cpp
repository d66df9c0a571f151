// The tab "⚙ Настройки": the statements folder, the IMAP server and login, the automatic
// collection, and the save button. Edits go into the mail settings in memory at once.
#include "platform/platform.hpp"
#include "ui/tabs.hpp"
#include "ui/widgets.hpp"

#include "imgui_stdlib.h"

#include <cstdint>

namespace {

// The range is kept while typing too, not only while dragging.
template <class T> void drag_field(const char* id, ImGuiDataType type, T& value, T min, T max, const char* format) {
    ImGui::DragScalar(id, type, &value, 0.25f, &min, &max, format, ImGuiSliderFlags_AlwaysClamp);
}

void settings_output_folder(MailUi& mail, const DesktopActions& desktop) {
    auto& settings = mail.settings;
    ImGui::SetNextItemWidth(420.0f);
    ImGui::InputTextWithHint("##output_dir", "по умолчанию — <папка программы>/выписки", &settings.output_dir);
    ImGui::SameLine();
    if (ImGui::Button("📂 Выбрать…")) {
        auto picked = desktop.choose_folder("Папка для выписок", mail.output_folder());
        if (!picked) {
            mail.error = picked.error();
        } else if (*picked) {
            settings.output_dir = path_to_utf8(**picked);
            (void)mail.save_config();
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Открыть")) desktop.open_folder(mail.output_folder());
}

void imap_host_port_row(MailSettings& settings) {
    ImGui::SetNextItemWidth(240.0f);
    ImGui::InputTextWithHint("##host", std::string(kDefaultMailHost).c_str(), &settings.host);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    label("Порт:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80.0f);
    drag_field<std::uint16_t>("##port", ImGuiDataType_U16, settings.port, 1, 65535, "%u");
}

void imap_settings_grid(MailSettings& settings) {
    // Cell padding is applied on both sides: 4 + 4 points between columns, 3 + 3 between rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4.0f, 3.0f));
    if (ImGui::BeginTable("mail_settings", 2, ImGuiTableFlags_SizingFixedFit)) {
        grid_label("IMAP-сервер:");
        imap_host_port_row(settings);
        grid_label("Логин:");
        ImGui::SetNextItemWidth(320.0f);
        ImGui::InputTextWithHint("##user", "name@example.ru", &settings.user);
        grid_label("Пароль:");
        ImGui::SetNextItemWidth(320.0f);
        ImGui::InputTextWithHint("##password", "пароль IMAP", &settings.password, ImGuiInputTextFlags_Password);
        grid_label("Папка:");
        ImGui::SetNextItemWidth(160.0f);
        ImGui::InputTextWithHint("##mailbox", "INBOX", &settings.mailbox);
        grid_label("Просматривать писем:");
        ImGui::SetNextItemWidth(80.0f);
        drag_field<std::uint64_t>("##limit", ImGuiDataType_U64, settings.limit, 1, 200, "%llu");
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void settings_auto_collect(MailSettings& settings) {
    ImGui::Checkbox("ходить на почту автоматически", &settings.auto_enabled);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    label("интервал:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100.0f);
    drag_field<std::uint32_t>("##auto_minutes", ImGuiDataType_U32, settings.auto_minutes, 1, 1440, "%u мин");
    if (settings.auto_minutes == 60) {
        ImGui::SameLine();
        colored_label(kGray, "= раз в час");
    }
}

void settings_save_button(MailUi& mail) {
    if (ImGui::Button("💾 Сохранить настройки") && mail.save_config()) {
        mail.next_auto.reset();
        mail.status = "Настройки сохранены.";
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    colored_label(kGray, "файл: mail_config.json (не коммитится)");
}

} // namespace

void settings_tab(MailUi& mail, const DesktopActions& desktop, Instant now) {
    mail.poll();
    heading("Настройки");
    ImGui::Separator();
    label("📂 Папка для выписок (почта и Sber API)");
    settings_output_folder(mail, desktop);
    gray_note("Одна папка для всех выписок: и собранных с почты, и скачанных из Sber API.\nВнутри — подпапки по "
              "датам, формат 1C: <ГГГГ-ММ-ДД>/<Банк>_<номер счёта>.txt");
    ImGui::Separator();
    label("📬 Почта (IMAP)");
    imap_settings_grid(mail.settings);
    ImGui::Separator();
    label("⏰ Автосбор");
    settings_auto_collect(mail.settings);
    gray_note(auto_collect_status_text(mail, now));
    ImGui::Separator();
    settings_save_button(mail);
    if (!mail.status.empty()) colored_label(kGold, mail.status);
    if (mail.error) colored_label(kLightRed, *mail.error);
}
