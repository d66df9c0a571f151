// Which addresses may be handed to the system's opener, and in what form.
#include "platform/desktop.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace {

struct Refused {
    std::string text;
};

TEST(WebAddress, AcceptsWebAddressesInTheParsersForm) {
    struct Case {
        std::string url;
        std::variant<std::string, Refused> result;
    };
    const std::string only_web = "открываются только адреса http:// и https://";
    const Case cases[] = {
        // Accepted, written out again: the scheme in small letters, the root path added, dot
        // segments resolved, percent forms of the host decoded, those of path and query kept.
        {"https://ex.com/path?q=1#f", "https://ex.com/path?q=1#f"},
        {"HtTpS://Bank.Example:9443/authorize?state=s1", "https://Bank.Example:9443/authorize?state=s1"},
        {"HTTP://localhost:8080/login", "http://localhost:8080/login"},
        {"https://ex.com", "https://ex.com/"},
        {"https://ex.com?x=1", "https://ex.com/?x=1"},
        {"https://ex.com/a/../b/./c", "https://ex.com/b/c"},
        {"https://ex.com/a%20b?x=%41&y=%zz", "https://ex.com/a%20b?x=%41&y=%zz"},
        {"https://ex.com/%0d%0a", "https://ex.com/%0d%0a"},
        {"https://%65x.com/", "https://ex.com/"},
        {"http://127.0.0.1", "http://127.0.0.1/"},
        {"https://[::1]:8080/x", "https://[::1]:8080/x"},
        // A host outside ASCII stays as given (the browser turns it into its ASCII form); letters
        // outside ASCII in path and query are percent-encoded.
        {"https://пример.рф/путь?q=д", "https://пример.рф/%d0%bf%d1%83%d1%82%d1%8c?q=%d0%b4"},
        {"https://xn--e1afmkfd.xn--p1ai/", "https://xn--e1afmkfd.xn--p1ai/"},
        // Refused: other schemes and names that are no address.
        {"javascript:alert(1)", Refused{only_web}},
        {"file:///etc/passwd", Refused{only_web}},
        {"FILE://server/share/run.bat", Refused{only_web}},
        {"ms-settings:", Refused{only_web}},
        {"C:\\Windows\\System32\\calc.exe", Refused{only_web}},
        {"//ex.com/x", Refused{only_web}},
        {"https:evil", Refused{only_web}},
        {"http:/x", Refused{only_web}},
        {"", Refused{only_web}},
        // Refused: what could end the address inside the opener's command line.
        {"http://a b", Refused{"в адресе пробел"}},
        {" https://ex.com/", Refused{"в адресе пробел"}},
        {"https://x\"y", Refused{"в адресе кавычка"}},
        {"https://ex.com/it's", Refused{"в адресе кавычка"}},
        {"https://host/\r\n", Refused{"в адресе управляющий символ"}},
        {"https://host/a\tb", Refused{"в адресе управляющий символ"}},
        {std::string("https://host/\0x", 15), Refused{"в адресе управляющий символ"}},
        {"https://host/\x7F", Refused{"в адресе управляющий символ"}},
        // Refused: no server named, and what curl's parser itself refuses, in its own words.
        {"http:///path", Refused{"в адресе нет имени сервера"}},
        {"https:///", Refused{"в адресе нет имени сервера"}},
        {"http://:80/", Refused{"No host part in the URL"}},
        {"https://?q=1", Refused{"No host part in the URL"}},
        {"https://ex.com:99999/", Refused{"Port number was not a decimal number between 0 and 65535"}},
        {"https://[::1/", Refused{"Bad IPv6 address"}},
        {"https://a<b>/", Refused{"Bad hostname"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto address = web_address_for_browser(c.url);
        if (auto* expected = std::get_if<std::string>(&c.result)) {
            ASSERT_TRUE(address) << address.error();
            EXPECT_EQ(*address, *expected);
        } else {
            ASSERT_FALSE(address) << *address;
            EXPECT_EQ(address.error(), std::get<Refused>(c.result).text);
        }
    }
}

// Everything that is handed on passes the check again unchanged: the written-out form is final.
TEST(WebAddress, WrittenOutFormIsStable) {
    for (const char* url : {"HTTPS://Ex.com:443/a/../b?q=д#f", "https://%65x.com", "http://127.0.0.1"}) {
        SCOPED_TRACE(url);
        auto once = web_address_for_browser(url);
        ASSERT_TRUE(once) << once.error();
        auto twice = web_address_for_browser(*once);
        ASSERT_TRUE(twice) << twice.error();
        EXPECT_EQ(*twice, *once);
    }
}

} // namespace
