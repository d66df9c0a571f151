// The tab "📬 Сбор с почты": server and folder lines, the action buttons, the job's state, the
// probe report, the filed paths and the progress log.
#include "platform/platform.hpp"
#include "ui/tabs.hpp"
#include "ui/widgets.hpp"

#include <algorithm>

namespace {

constexpr float kLogMaxHeight = 220.0f;

void mail_action_buttons(MailUi& mail) {
    if (ImGui::Button("🔌 Проверить IMAP-доступ")) mail.start_probe();
    ImGui::SameLine();
    if (ImGui::Button("📥 Собрать новое")) mail.start_collect(false);
    ImGui::SameLine();
    if (ImGui::Button("♻ Собрать всё заново")) mail.start_collect(true);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Перечитать последние письма, даже если они уже обработаны");
}

void mail_action_row(MailUi& mail) {
    // Read before the buttons: a click that starts a job must not leave the scope unbalanced.
    bool disabled = mail.busy;
    ImGui::BeginDisabled(disabled);
    mail_action_buttons(mail);
    ImGui::EndDisabled();
}

void show_mail_log_lines(const MailUi& mail) {
    for (const auto& line : mail.log) mono_label(line);
}

void mail_log(const MailUi& mail) {
    ImGui::Separator();
    label("Журнал:");
    // At most 220 points high, shrinking to fewer lines, and kept at the bottom unless scrolled up.
    ImGui::PushFont(ui_fonts().mono);
    float line_height = ImGui::GetTextLineHeightWithSpacing();
    ImGui::PopFont();
    float content = static_cast<float>(mail.log.size()) * line_height + ImGui::GetStyle().WindowPadding.y * 2;
    ImGui::BeginChild("mail_log", ImVec2(0.0f, std::min(kLogMaxHeight, content)), true);
    show_mail_log_lines(mail);
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

} // namespace

void mail_tab(MailUi& mail, FrameRequests& requests, Instant now) {
    mail.poll();
    heading("Сбор выписки 1C из почты (IMAP, только чтение)");
    ImGui::Separator();
    gray_note("Письма не изменяются: читаются заголовки и тело (BODY.PEEK). Найденная выписка сохраняется в "
              "папку из настроек; zip-архивы распаковываются.");
    const auto& settings = mail.settings;
    label("Сервер: " + settings.host + ":" + std::to_string(settings.port) + "   |   логин: " + settings.user +
          "   |   папка: " + settings.mailbox);
    label("Папка выписок: " + path_to_utf8(mail.output_folder()));
    gray_note("Внутри папки: <ГГГГ-ММ-ДД>/<Банк>_<номер счёта>.<txt|zip>");
    gray_note(auto_collect_status_text(mail, now));
    ImGui::Separator();

    mail_action_row(mail);
    if (mail.busy) {
        colored_label(kGold, "⏳ Выполняется…");
        requests.repaint_now();
    }
    if (!mail.status.empty()) colored_label(kGold, mail.status);
    if (mail.error) colored_label(kLightRed, *mail.error);

    if (!mail.probe_report.empty()) {
        ImGui::Separator();
        label("Результат проверки:");
        for (auto line : probe_report_lines(mail.probe_report)) mono_label(line);
    }
    if (!mail.results.empty()) {
        ImGui::Separator();
        colored_label(kLightGreen,
                      "✔ Собрано выписок: " + std::to_string(mail.collect_count) + " — сохранены файлы:");
        for (const auto& path : mail.results) mono_label(path_to_utf8(path));
    }
    if (!mail.log.empty()) mail_log(mail);
}
