// What the desktop actions hand to the Windows shell.
#include "platform/desktop.hpp"

#include <gtest/gtest.h>

namespace {

// The shell would start a program or open a document for a name that is no web address; an
// address from a server (a broker's login page) can only ever reach the browser.
TEST(OpenUrl, OnlyWebAddressesReachTheShell) {
    const char* refused[] = {"C:\\Windows\\System32\\calc.exe", "file:///C:/Windows/System32/calc.exe",
                             "calc", "ms-settings:", "javascript:alert(1)", "\\\\server\\share\\run.bat", "http:/x",
                             ""};
    for (const char* target : refused) {
        SCOPED_TRACE(target);
        auto opened = open_url(target);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), std::string("не удалось открыть адрес: ") + target);
    }
}

} // namespace
