/*
 * Files statements out of ZIP archives and checks the returned paths, the notes and the files on
 * disk, then tests the reader's size limit directly. Archives are built in memory and go through
 * file_archive to file_received. Each filing run writes to a new TempDir, because a file left by
 * an earlier case would change the notes of the next. The direct test keeps the reader's order of
 * calls: open, next_entry, read_content.
 */
#include "platform/platform.hpp"
#include "statements/fixtures.hpp"
#include "statements/statements.hpp"
#include "statements/zip_reader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The fixed name begins with a bank code, so an entry wrongly named after its archive would be
// filed as ВТБ and miss the expected path.
Filing file_archive(std::string_view bytes, const fs::path& out) {
    return file_received(bytes, "VTB_archive.zip", out);
}

// The text names no bank, so its file name starts with "Банк" unless the entry's name holds a
// code. Changing extra alters the bytes but keeps the account and date, and with them the target
// path.
std::string statement_for(std::string_view account, std::string_view extra = "Номер=1") {
    return statement_text({"РасчСчет=" + std::string(account), "ДатаНачала=01.02.2024", extra});
}

// The folder is the start date 01.02.2024 written year first; the statements filed in these tests
// all carry that date. The name goes through utf8_to_path because a narrow string would be read in
// the system's code page on Windows.
fs::path expected_path(const fs::path& out, std::string_view name) {
    return out / "2024-02-01" / utf8_to_path(name);
}

} // namespace

TEST(ProcessArchive, FilesEveryStatementEntryUnderItsOwnName) {
    TempDir dir;
    // No account and no bank inside: both must come from the entry's name, never the archive's.
    std::string nameless = statement_text({"ДатаНачала=01.02.2024"});
    // Two of the five entries are filed. The directory, the plain text and the nested archive are
    // passed over without an error or a note, although the nested one holds a statement. The
    // folder docs/ does not reach the target path, and the ending .Txt becomes .txt.
    std::string archive = write_zip({
        {"docs/", ""},
        {"docs/readme.txt", "not a statement"},
        {"docs/выписка_SBER_40702810000000000009.Txt", nameless},
        {"inner.zip", write_zip({{"a.txt", statement_for("1")}})},
        {"40702810000000000001.txt", statement_for("40702810000000000001")},
    });
    auto filing = file_archive(archive, dir.path());
    ASSERT_TRUE(filing.result) << filing.result.error();
    // Paths are returned in the order of the entries in the archive, and the comparison below
    // depends on it.
    std::vector<fs::path> expected = {expected_path(dir.path(), "Сбербанк_40702810000000000009.txt"),
                                      expected_path(dir.path(), "Банк_40702810000000000001.txt")};
    EXPECT_EQ(*filing.result, expected);
    EXPECT_EQ(read_file_whole(expected[0]).value_or(""), nameless);
    EXPECT_EQ(filing.notes.size(), 2u);
}

// Finding no statement is a success with an empty list, not an error, and it must not leave even
// an empty date folder behind.
TEST(ProcessArchive, ArchiveWithoutStatementsFilesNothing) {
    TempDir dir;
    std::string archive = write_zip({{"a/", ""}, {"a/b/", ""}, {"notes.txt", "hello"},
                                     {"nested.zip", write_zip({{"s.txt", statement_for("1")}})}});
    auto filing = file_archive(archive, dir.path());
    ASSERT_TRUE(filing.result) << filing.result.error();
    EXPECT_TRUE(filing.result->empty());
    EXPECT_TRUE(filing.notes.empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ProcessArchive, ArchiveWithoutEntriesFilesNothing) {
    // What archivers write for an empty archive: the end record alone.
    const std::string end_record = std::string("PK\x05\x06") + std::string(18, '\0');
    std::string with_comment = end_record;
    // Byte 20 is the low byte of the comment's length in the 22-byte end record, so it must equal
    // the length of the text appended next: 5 for "empty".
    with_comment[20] = 5;
    with_comment += "empty";
    struct Case {
        std::string name;
        std::string archive;
    };
    const Case cases[] = {
        {"end record only", end_record},
        {"end record with a comment", with_comment},
        {"written by an archiver", write_zip({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto filing = file_archive(c.archive, dir.path());
        ASSERT_TRUE(filing.result) << filing.result.error();
        EXPECT_TRUE(filing.result->empty());
        EXPECT_TRUE(filing.notes.empty());
    }
}

// The result has one path per filed entry, not per file. The second entry has the same account and
// date as the first, lands on the same path, and its content is what remains there.
TEST(ProcessArchive, EntriesMappingToOneFileAreListedTwice) {
    struct Case {
        std::string name;
        std::string second;
        bool identical;
    };
    const std::string first = statement_for("1");
    const Case cases[] = {{"identical", first, true}, {"different", statement_for("1", "Номер=2"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto filing = file_archive(write_zip({{"a.txt", first}, {"b.txt", c.second}}), dir.path());
        ASSERT_TRUE(filing.result) << filing.result.error();
        // Not "ВТБ": the code in the archive's name does not name its entries' bank.
        auto path = expected_path(dir.path(), "Банк_1.txt");
        EXPECT_EQ(*filing.result, (std::vector<fs::path>{path, path}));
        EXPECT_EQ(read_file_whole(path).value_or(""), c.second);
        ASSERT_EQ(filing.notes.size(), 2u);
        // Note 1 belongs to the second entry. The comparison works both ways: identical bytes must
        // give the "уже есть" note, and different bytes must give some other one.
        EXPECT_EQ(filing.notes[1] == "  уже есть: " + path_to_utf8(path), c.identical) << filing.notes[1];
    }
}

// The compression method must not influence the path or the bytes, so one expected result serves
// all rows. Store and Deflate come from both writers, Bzip2 and Zstandard from the raw one alone.
TEST(ProcessArchive, ReadsEveryRequiredMethod) {
    const std::string statement = statement_for("40702810000000000001");
    struct Case {
        std::string name;
        std::string archive;
    };
    const Case cases[] = {
        {"stored by an archiver", write_zip({{"s.txt", statement}}, WriterMethod::Store)},
        {"deflated by an archiver", write_zip({{"s.txt", statement}}, WriterMethod::Deflate)},
        {"stored", write_raw_zip({{"s.txt", statement, ZipMethod::Store}})},
        {"deflate", write_raw_zip({{"s.txt", statement, ZipMethod::Deflate}})},
        {"bzip2", write_raw_zip({{"s.txt", statement, ZipMethod::Bzip2}})},
        {"zstandard", write_raw_zip({{"s.txt", statement, ZipMethod::Zstandard}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto filing = file_archive(c.archive, dir.path());
        ASSERT_TRUE(filing.result) << filing.result.error();
        auto path = expected_path(dir.path(), "Банк_40702810000000000001.txt");
        EXPECT_EQ(*filing.result, std::vector<fs::path>{path});
        EXPECT_EQ(read_file_whole(path).value_or(""), statement);
    }
}

TEST(ProcessArchive, ReportsUnreadableArchivesAndEntries) {
    const std::string good = statement_for("1");
    // Stored without compression, so that the word can be found in the archive's bytes.
    std::string damaged = write_zip({{"a.txt", good}, {"b.txt", statement_for("2", "Номер=ПОВРЕЖДЕНО")}},
                                    WriterMethod::Store);
    // The first letter takes two bytes in UTF-8 and is replaced by two others, so sizes and
    // offsets stay right and only the checksum fails.
    damaged.replace(damaged.find("ПОВРЕЖДЕНО"), 2, "XX");
    // Every entry is whole, but the end of the archive's directory is missing.
    std::string cut_short = write_zip({{"a.txt", good}, {"b.txt", statement_for("2")}});
    // Keeps 10 of the end record's 22 bytes. The search runs from the back because this record
    // closes the archive.
    cut_short.resize(cut_short.rfind("PK\x05\x06") + 10);
    struct Case {
        std::string name;
        std::string archive;
        std::string error_start;
    };
    // An end record that counts an entry whose directory record is not there.
    std::string missing_entry = std::string("PK\x05\x06") + std::string(18, '\0');
    // Bytes 8 and 10 are the low bytes of the two entry counts, on this disk and in total. Both
    // say 1, while the directory's size stays 0.
    missing_entry[8] = missing_entry[10] = 1;
    // Two prefixes tell the stages apart: a broken structure fails on opening, while encryption or
    // an unknown method is noticed only when an entry is read. Just the start is compared, since
    // the rest may be the library's wording.
    const Case cases[] = {
        {"not an archive", "PK garbage", "не удалось открыть архив: Unrecognized archive format"},
        {"end record without its entry", missing_entry, "не удалось открыть архив: "},
        {"cut short", cut_short, "не удалось открыть архив: "},
        {"encrypted", write_zip({{"a.txt", good}, {"b.txt", statement_for("2")}}, WriterMethod::Deflate, "secret"),
         "не удалось прочитать файл архива: Passphrase required for this entry"},
        {"unsupported method", write_raw_zip({{"a.txt", good, ZipMethod::Deflate64}}),
         "не удалось прочитать файл архива: Unsupported ZIP compression method"},
        // Damaged content gives the reader's own words, without a prefix.
        {"bad checksum", damaged, "ZIP bad CRC: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto filing = file_archive(c.archive, dir.path());
        ASSERT_FALSE(filing.result);
        EXPECT_TRUE(filing.result.error().starts_with(c.error_start)) << filing.result.error();
    }

    // What was filed before the damaged entry stays, with its note.
    TempDir dir;
    // Entries are filed one after another, so a.txt is on disk by the time b.txt fails; an error
    // does not mean that nothing was written.
    auto filing = file_archive(damaged, dir.path());
    EXPECT_FALSE(filing.result);
    EXPECT_EQ(read_file_whole(expected_path(dir.path(), "Банк_1.txt")).value_or(""), good);
    EXPECT_EQ(filing.notes.size(), 1u);
}

// The limit is inclusive: 1000 bytes pass at 1000 and are refused at 999. With a declared size of
// 1 the headers fit under 999, so the refusal has to come from the bytes actually produced.
TEST(ZipReader, RefusesEntryBeyondTheSizeLimit) {
    const std::string content(1000, 'x');
    struct Case {
        std::string name;
        ZipMethod method;
        std::optional<std::uint32_t> declared_size;
        std::size_t limit;
        bool refused;
    };
    const Case cases[] = {
        {"stored, at the limit", ZipMethod::Store, std::nullopt, 1000, false},
        {"deflate, at the limit", ZipMethod::Deflate, std::nullopt, 1000, false},
        {"stored, declared over the limit", ZipMethod::Store, std::nullopt, 999, true},
        {"deflate, declared over the limit", ZipMethod::Deflate, std::nullopt, 999, true},
        // The headers claim a tiny entry; only counting while decompressing catches it.
        {"stored, lying size", ZipMethod::Store, 1, 999, true},
        {"deflate, lying size", ZipMethod::Deflate, 1, 999, true},
        {"zstandard, lying size", ZipMethod::Zstandard, 1, 999, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto archive = write_raw_zip({{"a.txt", content, c.method, c.declared_size}});
        auto reader = ZipReader::open(archive);
        ASSERT_TRUE(reader) << reader.error();
        auto entry = reader->next_entry();
        // Checks both that the call succeeded and that it found an entry; read_content then reads
        // that entry.
        ASSERT_TRUE(entry && *entry);
        auto read = reader->read_content(c.limit);
        if (c.refused) {
            ASSERT_FALSE(read);
            // The kind must be TooLarge, so that a failure for another reason, such as a size
            // mismatch, does not pass for the limit at work.
            EXPECT_EQ(read.error().kind, ZipReadError::Kind::TooLarge);
        } else {
            ASSERT_TRUE(read) << read.error().text;
            EXPECT_EQ(*read, content);
        }
    }
}

// A compressed bomb in a mail: a few kilobytes that inflate past the limit.
TEST(ProcessArchive, RefusesEntryInflatingPast256MiB) {
    TempDir dir;
    // One byte over the limit is the smallest size that must be refused.
    std::string bomb = zstandard_zeros_zip("bomb.txt", kMaxZipEntrySize + 1);
    // The archive itself stays under 1 MiB, so a check of the received size could not explain the
    // refusal.
    ASSERT_LT(bomb.size(), 1u << 20);
    auto filing = file_archive(bomb, dir.path());
    ASSERT_FALSE(filing.result);
    EXPECT_EQ(filing.result.error(), "не удалось прочитать файл архива: bomb.txt: больше 256 МиБ после распаковки");
}
