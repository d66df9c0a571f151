// The tab "📬 Сбор с почты": server and folder lines, the action buttons, the job's state, the
// probe report, the filed paths and the progress log.
#include "platform/platform.hpp"
#include "ui/tabs.hpp"
#include "ui/widgets.hpp"

#include "imgui_internal.h"

#include <string>
#include <vector>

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

// Whether the user moved the log's vertical scroll position in this frame: the wheel over it, or
// its scroll bar held.
bool scrolled_by_hand() {
    const ImGuiIO& io = ImGui::GetIO();
    bool wheel = io.MouseWheel != 0.0f && !io.KeyShift && ImGui::IsWindowHovered();
    return wheel || ImGui::GetActiveID() == ImGui::GetWindowScrollbarID(ImGui::GetCurrentWindow(), ImGuiAxis_Y);
}

// Keeps the newest line of the log in view until the user scrolls up by hand, and again from when
// they scroll back to the end. Runs inside the log's area, after its lines.
void follow_newest_line(FrameRequests& requests) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID follows_key = ImGui::GetID("follows");
    bool follows = storage->GetBool(follows_key, true);
    // Measured against the end as last laid out, which a scroll by hand is clamped to.
    if (scrolled_by_hand()) follows = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    storage->SetBool(follows_key, follows);
    if (!follows) return;
    // The scroll takes effect on the next frame: ask for it, or the newest line stays out of view
    // until the user next moves the mouse.
    float visible_end = ImGui::GetCurrentWindow()->InnerRect.Max.y - ImGui::GetStyle().WindowPadding.y;
    if (ImGui::GetItemRectMax().y > visible_end + 0.5f) requests.repaint_now();
    ImGui::SetScrollHereY(1.0f);
}

void mail_log(const MailUi& mail, FrameRequests& requests) {
    ImGui::Separator();
    label("Журнал:");
    // At most 220 points high, shrinking to fewer lines; long lines scroll sideways.
    float height = mono_area_height(mail.log, kLogMaxHeight, true);
    // Out of sight (below the tab's view) nothing is laid out, so nothing is measured or scrolled.
    if (ImGui::BeginChild("mail_log", ImVec2(0.0f, height), true, ImGuiWindowFlags_HorizontalScrollbar)) {
        show_mail_log_lines(mail);
        follow_newest_line(requests);
    }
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
    wrapped_label("Сервер: " + settings.host + ":" + std::to_string(settings.port) + "   |   логин: " + settings.user +
          "   |   папка: " + settings.mailbox);
    wrapped_label("Папка выписок: " + path_to_utf8(mail.output_folder()));
    gray_note("Внутри папки: <ГГГГ-ММ-ДД>/<Банк>_<номер счёта>.<txt|zip>");
    gray_note(auto_collect_status_text(mail, now));
    ImGui::Separator();

    mail_action_row(mail);
    // The job's events wake the window (App::update hands its channel the waker), so a running
    // job needs no frames of its own here.
    if (mail.busy) colored_label(kGold, "⏳ Выполняется…");
    if (!mail.status.empty()) colored_label(kGold, mail.status);
    if (mail.error) colored_label(kLightRed, *mail.error);

    if (!mail.probe_report.empty()) {
        ImGui::Separator();
        label("Результат проверки:");
        mono_lines("probe_report", probe_report_lines(mail.probe_report));
    }
    if (!mail.results.empty()) {
        ImGui::Separator();
        colored_label(kLightGreen,
                      "✔ Собрано выписок: " + std::to_string(mail.collect_count) + " — сохранены файлы:");
        std::vector<std::string> paths;
        for (const auto& path : mail.results) paths.push_back(path_to_utf8(path));
        mono_lines("mail_results", paths);
    }
    if (!mail.log.empty()) mail_log(mail, requests);
}
