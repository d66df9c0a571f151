#include "cli/cli.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

TEST(CliEventLine, OneLinePerEventAndNoTokenShown) {
    struct Case {
        ApiEvent event;
        std::string text;
        std::optional<int> code;
    };
    const Case cases[] = {
        {{ApiEvent::OpenUrl{"https://sso.example/login?state=1"}}, "нужен вход: https://sso.example/login?state=1",
         std::nullopt},
        {{ApiEvent::LoginDone{"secret-access", "secret-refresh"}}, "токен получен", std::nullopt},
        {{ApiEvent::BankTask{18446744073709551615u}}, "  задача банка №18446744073709551615", std::nullopt},
        {{ApiEvent::Saved{utf8_to_path("/out/2024-03-05/Сбербанк_1.txt")}}, "  ✔ сохранено: /out/2024-03-05/Сбербанк_1.txt",
         std::nullopt},
        {{ApiEvent::Failed{"1/2 [A] 1 за 2024-03-05", "нет токена"}}, "  ✖ 1/2 [A] 1 за 2024-03-05: нет токена",
         std::nullopt},
        {{ApiEvent::Skipped{"2/2 [A] 1 за 2024-03-05 — уже есть /out/x.txt"}},
         "  = 2/2 [A] 1 за 2024-03-05 — уже есть /out/x.txt", std::nullopt},
        {{ApiEvent::BrokerLoginDone{{60, "secret-access", "secret-refresh", "ООО", {"1"}}}}, "получены токены",
         std::nullopt},
        {{ApiEvent::Status{"банк формирует выписку…"}}, "… банк формирует выписку…", std::nullopt},
        {{ApiEvent::Error{"истекло время ожидания входа"}}, "ОШИБКА: истекло время ожидания входа", 1},
        {{ApiEvent::Done{{"/a", "/b"}, 1, 0, 0}}, "ИТОГО: скачано 1, пропущено 0, ошибок 0, файлов 2", 0},
        {{ApiEvent::Done{{}, 0, 1, 0}}, "ИТОГО: скачано 0, пропущено 1, ошибок 0, файлов 0", 0},
        {{ApiEvent::Done{{}, 0, 0, 0}}, "ИТОГО: скачано 0, пропущено 0, ошибок 0, файлов 0", 1},
        {{ApiEvent::Done{{"/a"}, 10, 0, 1}}, "ИТОГО: скачано 10, пропущено 0, ошибок 1, файлов 1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto line = cli_event_line(c.event);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.exit_code, c.code);
        EXPECT_EQ(line.text.find("secret"), std::string::npos);
    }
}
