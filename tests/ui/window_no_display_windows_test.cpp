// The program under Wine without any display (no X server, as for a Windows service): both
// attempts to open the window fail with their own errors, and the program still ends cleanly.
#include "support/temp_dir.hpp"
#include "windows_program.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WindowEndToEnd, WithoutADisplayRetriesInSoftwareThenEndsCleanly) {
    TempDir app;
    ScopedEnv no_dialog(L"QUARROW_NO_DIALOG", L"1");
    Program program;
    ASSERT_TRUE(program.start(app.path()));
    EXPECT_EQ(program.wait_exit(kStartLimit), 0u);
    auto text = read_file_whole(app.path() / "logs" / "startup.log").value_or("");
    const char* lines[] = {"GUI: ошибка создания окна: ", "GUI: повтор с программным рендерингом (PFD_GENERIC_FORMAT)",
                           "GUI: программный рендеринг тоже не сработал: ", "GUI: run_window завершён ("};
    std::size_t at = 0;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        auto found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << text;
        at = found;
    }
    EXPECT_EQ(text.find("первый кадр"), std::string::npos) << text;
}

} // namespace
