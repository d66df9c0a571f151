#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "statements/fixtures.hpp"
#include "statements/statements.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The single path a filing must have produced.
fs::path filed_path(const Filing& filing) {
    EXPECT_TRUE(filing.result) << filing.result.error();
    if (!filing.result || filing.result->size() != 1) {
        ADD_FAILURE() << "expected exactly one filed path";
        return {};
    }
    return filing.result->front();
}

std::string read_text(const fs::path& path) {
    auto bytes = read_file_whole(path);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes.value_or("");
}

// Every regular file under the folder, relative to it.
std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) {
            const auto relative = fs::relative(entry.path(), folder).generic_u8string();
            files.emplace_back(relative.begin(), relative.end());
        }
    std::sort(files.begin(), files.end());
    return files;
}

std::string dated(std::string_view start) {
    return statement_text({"РасчСчет=40702810000000000001", "ДатаНачала=" + std::string(start)});
}

} // namespace

TEST(ProcessStatementFile, NonStatementsFileNothing) {
    TempDir dir;
    for (std::string bytes : {"P"s, ""s, "just text"s, "1CClientBankExchang"s}) {
        SCOPED_TRACE(bytes);
        auto filing = file_received(bytes, "x.txt", dir.path());
        ASSERT_TRUE(filing.result) << filing.result.error();
        EXPECT_TRUE(filing.result->empty());
        EXPECT_TRUE(filing.notes.empty());
    }
    EXPECT_TRUE(files_under(dir.path()).empty());
}

TEST(SaveStatement, DateFolderComesFromStartDate) {
    struct Case {
        std::string start;
        std::string folder; // empty: today
    };
    const Case cases[] = {
        {"01.02.2024", "2024-02-01"}, {" 01.02.2024\t", "2024-02-01"}, {"99.99.9999", "9999-99-99"},
        {"1.02.2024", ""},            {"01.02.24", ""},                {"01.02.2024.1", ""},
        {"01/02/2024", ""},           {"01.0a.2024", ""},              {"٠١.٠٢.٢٠٢٤", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        TempDir dir;
        std::string today_before = today_ymd();
        auto path = filed_path(file_received(dated(c.start), "x.txt", dir.path()));
        std::string folder = path_to_utf8(path.parent_path().filename());
        if (c.folder.empty())
            EXPECT_TRUE(folder == today_before || folder == today_ymd()) << folder;
        else
            EXPECT_EQ(folder, c.folder);
    }
    TempDir dir;
    auto path = filed_path(file_received(statement_text({"РасчСчет=1"}), "x.txt", dir.path()));
    EXPECT_EQ(path.parent_path().filename(), utf8_to_path(today_ymd()));
}

TEST(SaveStatement, NamesFileByBankAccountAndExtension) {
    const std::string dated_lines = "ДатаНачала=01.02.2024";
    // 124 two-byte letters: with "_1.txt" the name is 254 bytes, one under the file system's limit.
    std::string long_bank;
    for (int i = 0; i < 124; ++i) long_bank += "Б";
    const std::string long_bank_line = "ПолучательБанк1=" + long_bank;
    struct Case {
        std::string name;
        std::vector<std::string_view> lines;
        std::string file_name;
        std::optional<std::string_view> hint;
        std::string expected; // file name inside 2024-02-01
    };
    const Case cases[] = {
        {"statement's bank and account", {"РасчСчет=40702810000000000001", "Отправитель=ПАО Сбербанк"}, "a.TXT",
         std::nullopt, "Сбербанк_40702810000000000001.txt"},
        {"hint only without a bank", {"РасчСчет=1", "Отправитель=ПАО Сбербанк"}, "a.txt", "ВТБ", "Сбербанк_1.txt"},
        {"hint", {"РасчСчет=1"}, "a.txt", "Сбербанк", "Сбербанк_1.txt"},
        {"no bank at all", {"РасчСчет=1"}, "a.txt", std::nullopt, "Банк_1.txt"},
        {"account from 25 digits in the name", {}, "st_4070281000000000000199999.txt", std::nullopt,
         "Банк_40702810000000000001.txt"},
        {"digits in a folder count", {}, "40702810000000000001/выписка.txt", std::nullopt,
         "Банк_40702810000000000001.txt"},
        {"a non-digit resets the run", {}, "4070281000-0000000001.txt", std::nullopt, "Банк_без_счета.txt"},
        {"19 digits", {}, "4070281000000000000.txt", std::nullopt, "Банк_без_счета.txt"},
        {"statement account beats digits", {"РасчСчет=555"}, "40702810000000000001.txt", std::nullopt,
         "Банк_555.txt"},
        {"zip extension", {"РасчСчет=1"}, "a.Zip", std::nullopt, "Банк_1.zip"},
        {"no extension", {"РасчСчет=1"}, "statement", std::nullopt, "Банк_1.txt"},
        {"six-byte extension", {"РасчСчет=1"}, "x.backup", std::nullopt, "Банк_1.txt"},
        {"empty extension", {"РасчСчет=1"}, "x.", std::nullopt, "Банк_1.txt"},
        {"last extension only", {"РасчСчет=1"}, "archive.tar.gz", std::nullopt, "Банк_1.gz"},
        {"dot in a folder only", {"РасчСчет=1"}, "dir.old/file", std::nullopt, "Банк_1.txt"},
        {"dot in a Windows folder only", {"РасчСчет=1"}, "dir.old\\file", std::nullopt, "Банк_1.txt"},
        {"Cyrillic extension lower-cased", {"РасчСчет=1"}, "x.ЁЖ", std::nullopt, "Банк_1.ёж"},
        {"counted in bytes, not letters", {"РасчСчет=1"}, "x.ВЫП", std::nullopt, "Банк_1.txt"},
        {"control character in the extension", {"РасчСчет=1"}, "x.t\nt", std::nullopt, "Банк_1.t_t"},
        {"name just within the length limit", {"РасчСчет=1", "СекцияДокумент=П", "ПолучательСчет=1", long_bank_line},
         "a.txt", std::nullopt, long_bank + "_1.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto lines = c.lines;
        lines.push_back(dated_lines);
        auto path = filed_path(file_received(statement_text(lines), c.file_name, dir.path(), c.hint));
        EXPECT_EQ(path, dir.path() / "2024-02-01" / utf8_to_path(c.expected));
    }
}

// A statement that arrives under a name Windows would run or open as a web page is filed as .txt,
// so a double click in the statements folder shows it instead of running it.
TEST(SaveStatement, RunnableTypesAreFiledAsText) {
    struct Case {
        std::string file_name;
        std::string extension;
    };
    const Case cases[] = {
        {"Выписка.bat", "txt"},
        {"x.cmd", "txt"},
        {"x.js", "txt"},
        {"x.hta", "txt"},
        {"x.vbs", "txt"},
        {"x.wsf", "txt"},
        {"x.url", "txt"},
        {"x.lnk", "txt"},
        {"x.scr", "txt"},
        {"x.ps1", "txt"},
        {"x.reg", "txt"},
        {"x.exe", "txt"},
        {"x.msi", "txt"},
        {"x.jse", "txt"},
        {"x.pyzw", "txt"},
        {"x.psdm1", "txt"},
        {"Выписка.HTML", "txt"},
        {"x.htm", "txt"},
        {"x.xht", "txt"},
        {"x.xhtml", "txt"},
        {"x.Svg", "txt"},
        {"x.mht", "txt"},
        {"x.MHTML", "txt"},
        {"dir.zip/x.BaT", "txt"},
        // Windows creates "x.bat " as "x.bat".
        {"x.bat ", "txt"},
        // Kept: what banks, users and 1C use, and names that only resemble a runnable type.
        {"x.txt", "txt"},
        {"x.dat", "dat"},
        {"x.csv", "csv"},
        {"x.1c", "1c"},
        {"x.TXT", "txt"},
        {"x.xml", "xml"},
        {"x.zip", "zip"},
        {"x.batch", "batch"},
        {"x.ba", "ba"},
        {"x.htmlx", "htmlx"},
        {"x.bat.txt", "txt"},
        {"x.ёж", "ёж"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        TempDir dir;
        auto path = filed_path(file_received(dated("01.02.2024"), c.file_name, dir.path()));
        EXPECT_EQ(path, dir.path() / "2024-02-01" / utf8_to_path("Банк_40702810000000000001." + c.extension));
    }
}

// A filing killed between writing its temporary file and renaming it leaves the temporary
// behind; the next filing into that folder removes it once it is old, and nothing else.
TEST(SaveStatement, OldTemporaryFilesOfAKilledFilingAreRemoved) {
    TempDir dir;
    const fs::path folder = dir.path() / "2024-02-01";
    ASSERT_TRUE(fs::create_directories(folder));
    const auto now = fs::file_time_type::clock::now();
    struct Leftover {
        std::string name;
        std::chrono::minutes age;
        bool removed;
    };
    const Leftover leftovers[] = {
        {"Банк_40702810000000000001.txt.tmp-4242-123456789", std::chrono::minutes(11), true},
        {"Сбербанк_40702810000000000002.csv.tmp-7-0", std::chrono::hours(24 * 30), true},
        // Another running copy is writing this one.
        {"Банк_40702810000000000003.txt.tmp-4243-5", std::chrono::minutes(9), false},
        // The user's own files, however old.
        {"notes.tmp-keep.txt", std::chrono::hours(1), false},
        {"x.tmp-12-ab", std::chrono::hours(1), false},
        {"notes.txt.tmp-12-34", std::chrono::hours(1), false},
        {"Банк_1.txt.tmp-12-34.bak", std::chrono::hours(1), false},
        {"Банк_1.txt.tmp--34", std::chrono::hours(1), false},
        {"Банк_1.txt.tmp-12-", std::chrono::hours(1), false},
        {"Банк_1.txt.tmp-12-3-4", std::chrono::hours(1), false},
        {"Банк_1.txt", std::chrono::hours(1), false},
    };
    for (const auto& leftover : leftovers) {
        const fs::path path = folder / utf8_to_path(leftover.name);
        ASSERT_TRUE(write_file_whole(path, "1CClientBankExchange\r\n"));
        fs::last_write_time(path, now - leftover.age);
    }
    // A folder of that form is no file of ours.
    const fs::path look_alike_folder = folder / utf8_to_path("Банк_2.txt.tmp-1-2");
    ASSERT_TRUE(fs::create_directories(look_alike_folder));
    // The C runtime of Windows cannot date a folder back; there it is merely new.
    std::error_code not_dated;
    fs::last_write_time(look_alike_folder, now - std::chrono::hours(1), not_dated);

    auto path = filed_path(file_received(dated("01.02.2024"), "x.txt", dir.path()));
    EXPECT_EQ(path, folder / utf8_to_path("Банк_40702810000000000001.txt"));
    for (const auto& leftover : leftovers) {
        SCOPED_TRACE(leftover.name);
        EXPECT_EQ(fs::exists(folder / utf8_to_path(leftover.name)), !leftover.removed);
    }
    EXPECT_TRUE(fs::is_directory(look_alike_folder));

    // The age is the caller's: a shorter one takes the other copy's file too, and still nothing else.
    remove_stale_temporaries(folder, std::chrono::minutes(5));
    EXPECT_FALSE(fs::exists(folder / utf8_to_path(leftovers[2].name)));
    EXPECT_TRUE(fs::exists(folder / utf8_to_path("x.tmp-12-ab")));
    EXPECT_TRUE(fs::exists(path));
}

TEST(SanitizeFilePart, KeepsOneSafeComponent) {
    struct Case {
        std::string text;
        std::string part;
    };
    const Case cases[] = {
        {"ПАО Банк «Ромашка» / филиал", "филиал"},
        {"40702:810", "40702_810"},
        {"Кредит Банк", "Кредит_Банк"},
        {"...", "выписка_1c"},
        {". .", "_"},
        {"", "выписка_1c"},
        {" \u3000\u00a0", "выписка_1c"},
        {"\u00a0Банк.\u3000", "Банк"},
        {"../x", "x"},
        {"..\\x", "x"},
        {"a/b", "b"},
        {"x/", "выписка_1c"},
        {"..", "выписка_1c"},
        {"a\x01" "b\x1f" "c\x7f" "d\u0085e\u009f", "a_b_c_d_e_"},
        {"\"*:<>?|", "_______"},
        {"\u00a9 Банк", "\u00a9_Банк"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sanitize_file_part(c.text), c.part);
    }
    EXPECT_EQ(replace_forbidden_chars("a/b\\c\u00a0\0"s), "a/b\\c\u00a0_");
}

// Bank and account come from outside (a mail, a bank's answer); whatever they hold, the file
// must land directly in the date folder.
TEST(SaveStatement, HostileNamesStayInTheDateFolder) {
    const std::string hostile[] = {"../x", "..\\x", "../../../../tmp/x", "a/b", "/etc/passwd", "..", ".",
                                   "x\ny", "\x01..\x02", "C:\\Windows\\x", "a\0b"s};
    for (const auto& text : hostile) {
        SCOPED_TRACE(text);
        TempDir dir;
        auto out = dir.path() / "out";
        std::string statement = statement_text({"РасчСчет=" + text, "ДатаНачала=01.02.2024"});
        auto path = filed_path(file_received(statement, "x.txt", out, text));
        EXPECT_EQ(path.parent_path(), out / "2024-02-01");
        auto files = files_under(dir.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(fs::path(files[0]).parent_path(), fs::path("out") / "2024-02-01");
    }
}

TEST(SaveStatement, IdenticalFileIsNotWrittenAgain) {
    TempDir dir;
    std::string statement = dated("01.02.2024");
    auto first = file_received(statement, "x.txt", dir.path());
    auto path = filed_path(first);
    auto again = file_received(statement, "x.txt", dir.path());
    EXPECT_EQ(filed_path(again), path);
    EXPECT_EQ(again.notes, std::vector<std::string>{"  уже есть: " + path_to_utf8(path)});

    // A different statement under the same name replaces the file, and does so by renaming a new
    // file over it: a link to the old file keeps the old content.
    fs::create_hard_link(path, dir.path() / "old");
    std::string changed = statement + "Комментарий=исправлено\r\n";
    auto replaced = file_received(changed, "x.txt", dir.path());
    EXPECT_EQ(filed_path(replaced), path);
    EXPECT_EQ(read_text(path), changed);
    EXPECT_EQ(read_text(dir.path() / "old"), statement);
    ASSERT_EQ(replaced.notes.size(), 1u);
    EXPECT_TRUE(replaced.notes[0].starts_with("  банк: ")) << replaced.notes[0];
    EXPECT_EQ(files_under(dir.path()), (std::vector<std::string>{"2024-02-01/Банк_40702810000000000001.txt", "old"}));
}

TEST(SaveStatement, NoteSaysWhatWasFiled) {
    const std::string full_lines[] = {"Отправитель=СберБизнес", "ДатаНачала=01.02.2024", "ДатаКонца=29.02.2024",
                                      "РасчСчет=111", "СекцияДокумент=П", "ПлательщикСчет=111",
                                      "Плательщик=ООО Ромашка", "ПлательщикИНН=7700", "ПлательщикБанк1=ПАО Сбербанк"};
    struct Case {
        std::string name;
        std::vector<std::string_view> lines;
        std::optional<std::string_view> hint;
        std::string note; // before " → {path}"
    };
    const Case cases[] = {
        {"everything",
         {full_lines[0], full_lines[1], full_lines[2], full_lines[3], full_lines[4], full_lines[5], full_lines[6],
          full_lines[7], full_lines[8]},
         std::nullopt,
         "  банк: Сбербанк | счёт: 111 | период: 01.02.2024…29.02.2024 | операций: 1 | владелец: ООО Ромашка (ИНН "
         "7700)"},
        {"owner without INN", {"РасчСчет=111", "СекцияДокумент=П", "ПолучательСчет=111", "Получатель=Мы"},
         std::nullopt, "  банк: не определён | счёт: 111 | период: — | операций: 1 | владелец: Мы"},
        {"INN without owner", {"РасчСчет=111", "СекцияДокумент=П", "ПолучательСчет=111", "ПолучательИНН=7700"},
         std::nullopt, "  банк: не определён | счёт: 111 | период: — | операций: 1"},
        {"one-day period, unknown sender shown", {"Отправитель=1С", "ДатаНачала=01.02.2024", "ДатаКонца=01.02.2024"},
         std::nullopt, "  банк: не определён (Отправитель: 1С) | счёт: — | период: 01.02.2024 | операций: 0"},
        {"end date missing", {"ДатаНачала=01.02.2024"}, std::nullopt,
         "  банк: не определён | счёт: — | период: — | операций: 0"},
        {"hint names the file but is not shown", {"РасчСчет=1"}, "Сбербанк",
         "  банк: не определён | счёт: 1 | период: — | операций: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto filing = file_received(statement_text(c.lines), "x.txt", dir.path(), c.hint);
        auto path = filed_path(filing);
        EXPECT_EQ(filing.notes, std::vector<std::string>{c.note + " → " + path_to_utf8(path)});
    }
}

TEST(SaveStatement, ReportsFolderAndWriteFailures) {
    TempDir dir;
    std::string statement = dated("01.02.2024");
    // The output folder is a file: the date folder cannot be made.
    auto blocked = dir.path() / "blocked";
    ASSERT_TRUE(write_file_whole(blocked, "x"));
    auto filing = file_received(statement, "x.txt", blocked);
    ASSERT_FALSE(filing.result);
    EXPECT_TRUE(filing.result.error().starts_with("не удалось создать папку " +
                                                  path_to_utf8(blocked / "2024-02-01") + ": "))
        << filing.result.error();

    // A folder sits where the statement file would go: nothing may be lost, the error names the path.
    auto target = dir.path() / "2024-02-01" / utf8_to_path("Банк_40702810000000000001.txt");
    fs::create_directories(target / "inside");
    filing = file_received(statement, "x.txt", dir.path());
    ASSERT_FALSE(filing.result);
    EXPECT_TRUE(filing.result.error().starts_with("не удалось сохранить " + path_to_utf8(target) + ": "))
        << filing.result.error();
    EXPECT_TRUE(filing.notes.empty());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST(SaveStatement, RefusesBytesThatAreNoStatement) {
    TempDir dir;
    auto saved = save_statement("not a statement", "x.txt", dir.path(), std::nullopt, {});
    EXPECT_FALSE(saved);
    EXPECT_TRUE(files_under(dir.path()).empty());
    auto statement = save_statement(dated("01.02.2024"), "x.txt", dir.path(), std::nullopt, {});
    ASSERT_TRUE(statement) << statement.error();
    EXPECT_EQ(*statement, dir.path() / "2024-02-01" / utf8_to_path("Банк_40702810000000000001.txt"));
}
