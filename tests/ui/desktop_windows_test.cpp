// What the desktop actions hand to the Windows shell.
#include "platform/desktop.hpp"

#include <gtest/gtest.h>

namespace {

// The shell would start a program or open a document for a name that is no web address, and the
// browser's command line would take a quote or a blank as the end of the address; an address from
// a server (a broker's login page) can only ever reach the browser, as one whole address.
TEST(OpenUrl, OnlyWebAddressesReachTheShell) {
    struct Case {
        const char* target;
        const char* cause;
    };
    const Case refused[] = {
        {"C:\\Windows\\System32\\calc.exe", "открываются только адреса http:// и https://"},
        {"file:///C:/Windows/System32/calc.exe", "открываются только адреса http:// и https://"},
        {"calc", "открываются только адреса http:// и https://"},
        {"ms-settings:", "открываются только адреса http:// и https://"},
        {"javascript:alert(1)", "открываются только адреса http:// и https://"},
        {"\\\\server\\share\\run.bat", "открываются только адреса http:// и https://"},
        {"http:/x", "открываются только адреса http:// и https://"},
        {"", "открываются только адреса http:// и https://"},
        {"https://bank.example/\" --utility-cmd-prefix=calc", "в адресе кавычка"},
        {"http:///C:/Windows/System32/calc.exe", "в адресе нет имени сервера"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.target);
        auto opened = open_url(c.target);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), std::string("не удалось открыть адрес: ") + c.cause);
    }
}

} // namespace
