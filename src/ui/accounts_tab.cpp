// The tab "👤 Аккаунты": the way to the bank (this computer's certificate or the broker server),
// the list of logins, and signing the active login in and out.
#include "platform/platform.hpp"
#include "ui/tabs.hpp"
#include "ui/widgets.hpp"

#include "imgui_stdlib.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

// imgui 1.86 indexes keys by the shell's own codes; GLFW names a letter key by its upper-case
// ASCII code, whatever the keyboard layout.
constexpr int kKeyN = 'N';

// What the list of logins asked for in this frame; acted on after the list is drawn, since the
// actions change the list.
struct ProfileRequests {
    bool add_and_login = false;
    std::optional<std::size_t> select;
    std::optional<std::size_t> remove;
};

void mode_radio(Settings& settings) {
    ImGui::AlignTextToFramePadding();
    label("Режим:");
    ImGui::SameLine();
    if (ImGui::RadioButton("локально (сертификат на ПК)", !settings.use_broker)) settings.use_broker = false;
    ImGui::SameLine();
    if (ImGui::RadioButton("через сервер", settings.use_broker)) settings.use_broker = true;
}

void broker_server_grid(Settings& settings) {
    // Cell padding is applied on both sides: 4 + 4 points between columns, 3 + 3 between rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4.0f, 3.0f));
    if (ImGui::BeginTable("broker_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        grid_label("Адрес сервера:");
        ImGui::SetNextItemWidth(360.0f);
        // No broker is built in, so the hint shows the form of an address.
        ImGui::InputTextWithHint("##broker_url", "https://…", &settings.broker_url);
        grid_label("API-ключ:");
        ImGui::SetNextItemWidth(360.0f);
        ImGui::InputText("##broker_api_key", &settings.broker_api_key, ImGuiInputTextFlags_Password);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void broker_block(SberUi& sber) {
    broker_server_grid(sber.settings);
    if (ImGui::Button("Проверить сервер")) sber.check_broker_server();
    ImGui::SameLine();
    if (ImGui::Button("🌐 Открыть страницу сервера")) sber.open_broker_page();
    ImGui::SameLine();
    if (ImGui::Button("💾 Сохранить настройки")) sber.save_settings();
    if (!sber.broker_status) return;
    const BrokerStatus& server = *sber.broker_status;
    if (server.cert_loaded)
        colored_note(kLightGreen, "🟢 сервер " + server.version + ": сертификат загружен, API готов");
    else
        colored_note(kGold, "🟡 на сервере не введён пароль к сертификату банка — откройте страницу сервера");
    if (server.cert_error) colored_note(kLightRed, "⚠ " + *server.cert_error);
}

void certificate_block(SberUi& sber) {
    label("Клиентский сертификат (mTLS)");
    if (!sber.cert_path) {
        colored_note(kGold, "⚠ Сертификат не найден: положите .p12/.pfx рядом с программой (или задайте SBER_CERT_PATH).");
    } else {
        colored_note(kLightGreen, "🔐 " + path_to_utf8(*sber.cert_path));
        ImGui::AlignTextToFramePadding();
        label("Пароль сертификата:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(220.0f);
        ImGui::InputTextWithHint("##cert_password", "пароль к .p12", &sber.cert_password, ImGuiInputTextFlags_Password);
        bool entered = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
        ImGui::SameLine();
        if (ImGui::Button("Применить") || entered) sber.rebuild_client();
        if (sber.cert_ok) colored_label(kLightGreen, "✔ Сертификат загружен — mTLS готов");
    }
    if (sber.cert_error) colored_note(kLightRed, "ошибка сертификата: " + *sber.cert_error);
}

// One login's row. Its parts flow onto an indented next line where the window is too narrow for
// them, and a title wider than the whole row is cut, whole in its tooltip, so every part stays in
// reach.
void profile_row(SberUi& sber, std::size_t index, ProfileRequests& requests) {
    Profile& login = sber.settings.profiles[index];
    const std::string suffix = "##" + std::to_string(index);
    const ImGuiStyle& style = ImGui::GetStyle();
    std::string title = login.display_title();
    float title_width = ImGui::CalcTextSize(title.c_str()).x;
    ImVec2 size(std::min(title_width, ImGui::GetContentRegionAvail().x), 0.0f);
    ImGui::AlignTextToFramePadding();
    if (ImGui::Selectable((title + "###profile" + std::to_string(index)).c_str(), index == sber.settings.active_profile,
                          0, size))
        requests.select = index;
    if (size.x < title_width && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", title.c_str());
    ImGui::Indent();

    same_line_if_fits(170.0f);
    ImGui::SetNextItemWidth(170.0f);
    ImGui::InputTextWithHint(("##title" + suffix).c_str(), "название", &login.title);

    same_line_if_fits(ImGui::CalcTextSize("client_id:").x + style.ItemSpacing.x + 100.0f);
    ImGui::AlignTextToFramePadding();
    label("client_id:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100.0f);
    ImGui::InputText(("##client_id" + suffix).c_str(), &login.client_id);

    bool signed_in = !trim_unicode(login.access_token).empty();
    const char* state = signed_in ? "✔ вход есть" : "— нет входа";
    same_line_if_fits(ImGui::CalcTextSize(state).x);
    ImGui::AlignTextToFramePadding();
    colored_label(signed_in ? kLightGreen : kGold, state);

    std::string count = "счетов: " + std::to_string(login.accounts.size());
    same_line_if_fits(ImGui::CalcTextSize(count.c_str()).x);
    ImGui::AlignTextToFramePadding();
    colored_label(kGray, count);

    if (sber.settings.profiles.size() >= 2) {
        std::string remove = "🗑##remove" + std::to_string(index);
        same_line_if_fits(ImGui::CalcTextSize(remove.c_str(), nullptr, true).x + style.FramePadding.x * 2);
        if (ImGui::SmallButton(remove.c_str())) requests.remove = index;
    }
    ImGui::Unindent();
}

void profile_list(SberUi& sber) {
    ImGui::Separator();
    label("Список аккаунтов");
    ProfileRequests requests;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl && ImGui::IsKeyPressed(kKeyN, false)) requests.add_and_login = true;
    for (std::size_t index = 0; index < sber.settings.profiles.size(); ++index) profile_row(sber, index, requests);

    if (ImGui::Button("➕ Добавить аккаунт и войти")) requests.add_and_login = true;
    ImGui::SameLine();
    if (ImGui::Button("➕ Добавить без входа")) sber.add_profile();
    ImGui::SameLine();
    if (ImGui::Button("💾 Сохранить")) sber.save_settings();
    ImGui::SameLine();
    colored_label(kGray, "всего: " + std::to_string(sber.settings.profiles.size()));

    if (requests.add_and_login) sber.add_profile_and_login();
    if (requests.select) sber.select_profile(*requests.select);
    if (requests.remove) sber.remove_profile(*requests.remove);
}

void login_block(SberUi& sber) {
    if (!sber.login_link) {
        if (sber.settings.use_broker) {
            if (ImGui::Button("🔑 Войти через сервер (СберБизнес ID)")) sber.start_broker_login();
        } else if (ImGui::Button("🔑 Авторизоваться (СберБизнес ID)")) {
            sber.start_login();
        }
        return;
    }
    colored_label(kGold, "➡ Откройте ссылку и подтвердите доступ:");
    ImGui::PushFont(ui_fonts().mono);
    ImGui::PushTextWrapPos(0.0f);
    label(*sber.login_link);
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    if (ImGui::Button("📋 Скопировать ссылку")) ImGui::SetClipboardText(sber.login_link->c_str());
    ImGui::SetNextItemWidth(360.0f);
    ImGui::InputTextWithHint("##pasted_redirect", "вставьте адрес из браузера (code=…)", &sber.pasted_redirect);
    ImGui::SameLine();
    if (ImGui::Button("Получить токен")) sber.redeem_pasted_redirect();
}

void manual_tokens(SberUi& sber) {
    if (!ImGui::CollapsingHeader("🔑 Вставить токены вручную (из личного кабинета)")) return;
    gray_note("ЛК Sber API → сервис → «Ключи доступа» → «Сгенерировать ключ». Токен пишется в активный аккаунт.");
    ImGui::SetNextItemWidth(420.0f);
    ImGui::InputTextWithHint("##access_token", "access_token", &sber.access_token_input, ImGuiInputTextFlags_Password);
    ImGui::SetNextItemWidth(420.0f);
    ImGui::InputTextWithHint("##refresh_token", "refresh_token (необязательно)", &sber.refresh_token_input,
                             ImGuiInputTextFlags_Password);
    if (ImGui::Button("Сохранить токены")) sber.save_manual_tokens();
}

} // namespace

void accounts_tab(SberUi& sber) {
    sber.poll_jobs();
    heading("Аккаунты Sber API");
    ImGui::Separator();
    mode_radio(sber.settings);
    if (sber.settings.use_broker)
        broker_block(sber);
    else
        certificate_block(sber);
    profile_list(sber);

    ImGui::Separator();
    wrapped_label("Вход: " + sber.active_profile().display_title());
    login_block(sber);
    if (!trim_unicode(sber.active_profile().access_token).empty() &&
        ImGui::Button("🚪 Выйти (забыть токен аккаунта)"))
        sber.sign_out();
    manual_tokens(sber);
    if (sber.error) colored_note(kLightRed, *sber.error);
    if (!sber.status.empty()) colored_note(kGold, sber.status);
}
