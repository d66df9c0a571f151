// The program under Wine without any display (no X server, as for a Windows service): both
// attempts to open the window fail with their own errors, and the program still ends cleanly.
#include "support/temp_dir.hpp"
#include "window_e2e.hpp"
#include "windows_program.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WindowEndToEnd, WithoutADisplayRetriesInSoftwareThenEndsCleanly) {
    TempDir app;
    ScopedEnv no_dialog(L"QUARROW_NO_DIALOG", L"1");
    Program program;
    ASSERT_TRUE(program.start(app.path()));
    EXPECT_EQ(program.wait_exit(kStartLimit), 0u);
    expect_software_retry_then_end(read_file_whole(app.path() / "logs" / "startup.log").value_or(""),
                                   "PFD_GENERIC_FORMAT");
}

} // namespace
