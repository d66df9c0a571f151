#include "mail/links.hpp"

#include <gtest/gtest.h>

using Links = std::vector<std::string>;

TEST(ExtractLinks, CutsTrimsAndFiltersCandidates) {
    struct Case {
        std::string_view text;
        Links links;
    };
    const Case cases[] = {
        {"Выписка: https://bank.ru/statement/1.", {"https://bank.ru/statement/1"}},
        {"(см. https://bank.ru/a), далее [https://bank.ru/b] и https://bank.ru/c|x",
         {"https://bank.ru/a", "https://bank.ru/b", "https://bank.ru/c"}},
        {"конец https://bank.ru/x.;:, и {http://bank.ru/y}", {"https://bank.ru/x", "http://bank.ru/y"}},
        {R"(<a href="https://bank.ru/get?id=1&amp;fmt=1c">)", {"https://bank.ru/get?id=1&fmt=1c"}},
        {"https://bank.ru/a\u00A0next https://bank.ru/b\u3000x", {"https://bank.ru/a", "https://bank.ru/b"}},
        {"HTTPS://bank.ru/x http:/bank.ru/y httpx https://bank.ru/z", {"https://bank.ru/z"}},
        {"https://bank.ru/logo.PNG?v=2 https://bank.ru/get?f=logo.png https://bank.ru/s.css#x",
         {"https://bank.ru/get?f=logo.png"}},
        {"https://bank.ru/Unsubscribe?u=1 https://bank.ru/tracking/1 https://x.list-manage.com/a "
         "https://unisender.com/ru/unsub?x https://unisender.com/ru/file.txt",
         {"https://unisender.com/ru/file.txt"}},
        {"https://vk.com/bank https://e.mail.ru/x https://facebook.de/p https://ok.ru https://notmail.ru/f "
         "https://mail.ru.bank.com/f https://bank.ru/vk.com/f",
         {"https://notmail.ru/f", "https://bank.ru/vk.com/f"}},
        {"https://bank.ru/a https://bank.ru/a", {"https://bank.ru/a", "https://bank.ru/a"}},
        {"no links here, only http and https words", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_links(c.text), c.links);
    }
}

TEST(LinksToFollow, RanksByKeywordThenKeepsOrder) {
    std::string plain;
    for (int i = 1; i <= 10; ++i)
        plain += "https://bank.ru/p" + std::to_string(i) + " ";
    plain += "https://bank.ru/statement?id=1 https://bank.ru/STATEMENTS/2";
    Links expected = {"https://bank.ru/STATEMENTS/2", "https://bank.ru/statement?id=1"};
    for (int i = 1; i <= 6; ++i)
        expected.push_back("https://bank.ru/p" + std::to_string(i));
    EXPECT_EQ(links_to_follow({plain}), expected);

    // Only a link equal to the one right before it is dropped.
    EXPECT_EQ(
        links_to_follow({"https://b.ru/x https://b.ru/x https://b.ru/y", R"(<a href="https://b.ru/x">)"}),
        (Links{"https://b.ru/x", "https://b.ru/y", "https://b.ru/x"}));
    EXPECT_EQ(links_to_follow({"https://b.ru/a https://b.ru/1c/download"}),
              (Links{"https://b.ru/1c/download", "https://b.ru/a"}));
}

TEST(LinkPriority, FirstKeywordOfTheTableWins) {
    struct Case {
        std::string_view link;
        unsigned priority;
    };
    const Case cases[] = {{"https://b.ru/Statement-Orders/statements", 0},
                          {"https://b.ru/statements/1", 1},
                          {"https://b.ru/statement", 2},
                          {"https://b.ru/download/1C", 3},
                          {"https://b.ru/f?t=1c", 4},
                          {"https://b.ru/vypiska.txt", 5},
                          {"https://b.ru/file.txt", kNoKeywordPriority}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(link_priority(c.link), c.priority);
    }
}

TEST(ShortenForLog, CutsAtNinetyBytesOnACharacterBoundary) {
    std::string exact(90, 'a');
    EXPECT_EQ(shorten_for_log(exact), exact);
    EXPECT_EQ(shorten_for_log(exact + "b"), exact + "…");
    // A two-byte letter in bytes 90 and 91 (from 1) cannot be split: 89 bytes are kept.
    std::string cyrillic = std::string(89, 'a') + "ж" + std::string(29, 'b');
    ASSERT_EQ(cyrillic.size(), 120u);
    EXPECT_EQ(shorten_for_log(cyrillic), std::string(89, 'a') + "…");
}

TEST(FindPageRedirect, ReadsScriptAndMetaForwards) {
    struct Case {
        std::string_view page;
        std::optional<std::string> forward;
    };
    const Case cases[] = {
        {R"(<script>location.href="https://h/f.txt";</script>)", "https://h/f.txt"},
        {R"(<meta http-equiv="refresh" content="0; URL=https://h/get?a=1&amp;b=2">)",
         "https://h/get?a=1&b=2"},
        // The ';' of "&amp;" does not end the address.
        {"<script>location.href='https://host/get?id=1&amp;fmt=1c';</script>",
         "https://host/get?id=1&fmt=1c"},
        {"<script>location.href='https://host/get?id=1&amp;fmt=1c&amp;x=2'</script>",
         "https://host/get?id=1&fmt=1c&x=2"},
        {"refresh: URL=https://h/a;b", "https://h/a"},
        {"<meta content=\"0; URL='https://h/quoted'\">", std::nullopt},
        {"<meta content=\"0; URL=/relative\">", std::nullopt},
        // Only the first occurrence of a pattern counts; the lower-case pattern is tried after it.
        {"URL=/x URL=https://h/second", std::nullopt},
        {"URL=/x url=https://h/lower", "https://h/lower"},
        {"<p>Нет перехода</p>", std::nullopt},
        {"location.href=\"https://h/end", "https://h/end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(find_page_redirect(c.page), c.forward);
    }
}

TEST(DownloadFileName, PrefersDispositionThenAddress) {
    struct Case {
        std::optional<std::string_view> disposition;
        std::string_view address;
        std::string name;
    };
    const Case cases[] = {
        {"attachment; filename*=UTF-8''%D0%B2%D1%8B%D0%BF%D0%B8%D1%81%D0%BA%D0%B0.txt", "https://h/d",
         "выписка.txt"},
        {"attachment; filename*=UTF-8''a+b%20c.txt; size=5", "https://h/d", "a+b c.txt"},
        {"attachment; filename*=UTF-8''", "https://h/x.txt", ""},
        {"attachment; filename*=bad.txt", "https://h/d", "bad.txt"},
        // A name that does not decode to UTF-8 falls back to the plain parameter.
        {"attachment; filename*=UTF-8''%FF.txt; filename=\"plain.txt\"", "https://h/d", "plain.txt"},
        {"attachment; filename=  \"st.zip\" ; x=1", "https://h/d", "st.zip"},
        {"attachment; filename=\"\"", "https://h/files/%D0%B0.txt?x=1#f", "а.txt"},
        {"inline", "https://h/files/s.bin", "s.bin"},
        {std::nullopt, "https://h/download?id=5", "выписка_1c.txt"},
        {std::nullopt, "https://h/a.b/", "выписка_1c.txt"},
        {std::nullopt, "https://h/%FF.txt", "выписка_1c.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disposition.value_or("-")) + " " + std::string(c.address));
        EXPECT_EQ(download_file_name(c.disposition, c.address), c.name);
    }
}
