// The tab "🏦 Sber API": the login, its accounts, the days, the download button with the plan's
// counts, and the results of the current run.
#include "platform/platform.hpp"
#include "ui/item_hooks.hpp"
#include "ui/tabs.hpp"
#include "ui/widgets.hpp"

#include "imgui_stdlib.h"

#include <algorithm>
#include <string>

namespace {

constexpr float kAccountListMaxHeight = 180.0f;
constexpr float kErrorListMaxHeight = 140.0f;
constexpr float kFileListMaxHeight = 120.0f;

void profile_combo(SberUi& sber) {
    auto labels = profile_choice_labels(sber.settings);
    std::size_t shown = std::min<std::size_t>(sber.settings.active_profile, labels.size() - 1);
    ImGui::AlignTextToFramePadding();
    label("Аккаунт:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(360.0f);
    report_item_label(ImGui::GetID("##active_profile"), "##active_profile");
    if (!ImGui::BeginCombo("##active_profile", labels[shown].c_str())) return;
    std::optional<std::size_t> picked;
    for (std::size_t index = 0; index < labels.size(); ++index)
        if (ImGui::Selectable((labels[index] + "###choice" + std::to_string(index)).c_str(), index == shown))
            picked = index;
    ImGui::EndCombo();
    if (picked) sber.choose_profile(*picked);
}

void account_checklist_area(SberUi& sber) {
    auto rows = account_checklist(sber.bank_accounts, sber.active_profile());
    if (rows.empty()) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    float content = static_cast<float>(rows.size()) * ImGui::GetFrameHeightWithSpacing() + style.WindowPadding.y * 2;
    bool changed = false;
    ImGui::BeginChild("sber_accounts_list", ImVec2(0.0f, std::min(kAccountListMaxHeight, content)), true);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        ImGui::PushID(static_cast<int>(index));
        bool ticked = rows[index].ticked;
        if (ImGui::Checkbox(rows[index].caption.c_str(), &ticked)) {
            sber.set_account_ticked(rows[index].number, ticked);
            changed = true;
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (changed) (void)sber.store_settings();
}

void account_rows(SberUi& sber) {
    if (ImGui::Button("🔄 Обновить счета")) sber.refresh_accounts();
    ImGui::SameLine();
    colored_label(kGray, "выбрано: " + std::to_string(sber.active_profile().accounts.size()));

    ImGui::AlignTextToFramePadding();
    label("Добавить счёт:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200.0f);
    ImGui::InputTextWithHint("##new_account", "20 цифр", &sber.new_account_input);
    ImGui::SameLine();
    ImGui::BeginDisabled(!is_typed_account_number(sber.new_account_input));
    bool add = ImGui::Button("➕ в список");
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Очистить список")) sber.clear_accounts();
    if (add) sber.add_typed_account();
}

void date_field(const char* caption, const char* id, std::string& value) {
    ImGui::AlignTextToFramePadding();
    label(caption);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120.0f);
    ImGui::InputTextWithHint(id, "ГГГГ-ММ-ДД", &value);
}

void date_choice(SberUi& sber) {
    ImGui::AlignTextToFramePadding();
    label("Что качать:");
    const char* modes[] = {"с последней выгрузки", "одну дату", "период"};
    for (std::uint8_t mode = 0; mode < std::size(modes); ++mode) {
        ImGui::SameLine();
        if (ImGui::RadioButton(modes[mode], sber.mode == mode)) sber.mode = mode;
    }
    switch (sber.mode) {
    case kPlanOneDate:
        date_field("Дата:", "##one_date", sber.one_date);
        break;
    case kPlanPeriod:
        date_field("с:", "##period_from", sber.period_from);
        ImGui::SameLine();
        date_field("по:", "##period_to", sber.period_to);
        break;
    default:
        gray_note("По каждому счёту — со следующего дня после последней успешной выгрузки по сегодня.");
        date_field("если выгрузки не было — начать с:", "##start_date", sber.start_date);
        break;
    }
}

void output_folder_line(const SberUi& sber, const DesktopActions& desktop) {
    ImGui::AlignTextToFramePadding();
    label("📂 Папка выписок:");
    ImGui::SameLine();
    wrapped_mono_label(path_to_utf8(sber.output_folder()));
    // A long folder path pushes the button and the hint onto the next line rather than out of sight.
    const char* hint = "(меняется на вкладке ⚙ Настройки)";
    const ImGuiStyle& style = ImGui::GetStyle();
    same_line_if_fits(ImGui::CalcTextSize("Открыть").x + style.FramePadding.x * 2 + style.ItemSpacing.x +
                      ImGui::CalcTextSize(hint).x);
    if (ImGui::Button("Открыть")) desktop.open_folder(sber.make_output_folder());
    ImGui::SameLine();
    colored_label(kGray, hint);
}

void download_button(SberUi& sber) {
    DownloadPlan plan = sber.plan(today_ymd());
    // Read before the button: a click that starts the run must not leave the scope unbalanced.
    bool disabled = sber.busy || plan.tasks.empty();
    ImGui::BeginDisabled(disabled);
    bool start = ImGui::Button(("📥 Скачать выписки 1C (" + std::to_string(plan.tasks.size()) + ")").c_str());
    ImGui::EndDisabled();
    gray_note(download_plan_line(plan));
    if (start) sber.start_download(plan);
}

void run_results(const SberUi& sber) {
    if (!sber.status.empty()) colored_note(kGold, sber.status);
    if (!sber.skipped.empty()) colored_label(kGray, "пропущено (файл уже есть): " + std::to_string(sber.skipped.size()));
    if (!sber.task_errors.empty()) {
        ImGui::Separator();
        colored_label(kLightRed, "Ошибки по счетам:");
        auto errors = task_error_lines(sber.task_errors);
        std::vector<ListLine> lines;
        for (auto& line : errors.shown) lines.push_back({kLightRed, std::move(line)});
        if (errors.more) lines.push_back({kGray, std::move(*errors.more)});
        bounded_list("sber_errors", lines, kErrorListMaxHeight);
    }
    ImGui::Separator();
    if (sber.files.empty()) {
        label("Файлы ещё не скачаны. Выписки сохраняются в папку программы.");
    } else {
        label("Скачано файлов: " + std::to_string(sber.files.size()));
        std::vector<ListLine> lines;
        for (const auto& path : sber.files) lines.push_back({ImGui::GetStyleColorVec4(ImGuiCol_Text), file_name_line(path)});
        bounded_list("sber_files", lines, kFileListMaxHeight);
    }
    if (sber.error) colored_note(kLightRed, *sber.error);
}

} // namespace

void statements_tab(SberUi& sber, const DesktopActions& desktop) {
    sber.poll_jobs();
    heading("Выписки 1C из Sber API");
    ImGui::Separator();
    if (sber.settings.profiles.empty()) {
        colored_note(kGold, "Нет аккаунтов — сначала добавьте и войдите на вкладке «👤 Аккаунты».");
        return;
    }
    profile_combo(sber);
    const Profile& login = sber.active_profile();
    if (trim_unicode(login.access_token).empty())
        colored_note(kGold, "У этого аккаунта нет входа — войдите на вкладке «👤 Аккаунты».");

    ImGui::Separator();
    wrapped_label("Счета аккаунта «" + sber.active_profile().display_title() + "»:");
    if (sber.bank_accounts.empty()) colored_label(kGray, "Счета не загружены — нажмите «Обновить счета».");
    account_checklist_area(sber);
    account_rows(sber);

    ImGui::Separator();
    date_choice(sber);
    ImGui::Checkbox("не перекачивать файлы, которые уже есть в папке", &sber.settings.skip_existing);
    ImGui::Checkbox("качать по всем аккаунтам (у которых есть вход), а не только по активному", &sber.all_profiles);
    output_folder_line(sber, desktop);
    download_button(sber);
    run_results(sber);
}
