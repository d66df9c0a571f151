// Filing into a statement file that another program holds open, which Windows refuses to rename
// over: a second run filing the same statement, a reader, a spreadsheet.
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"
#include "statements/fixtures.hpp"
#include "support/file_holder_windows.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kOld = statement_text({"РасчСчет=40702810000000000001", "ДатаНачала=01.02.2024"});
const std::string kNew = kOld + "Комментарий=исправлено\r\n";

fs::path statement_path(const fs::path& out) {
    return out / "2024-02-01" / utf8_to_path("Банк_40702810000000000001.txt");
}

// The statement's file with the old content, as an earlier run left it.
fs::path filed_before(const fs::path& out) {
    const auto path = statement_path(out);
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(write_file_whole(path, kOld));
    return path;
}

bool has_temporary(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (path_to_utf8(entry.path().filename()).find(".tmp-") != std::string::npos) return true;
    return false;
}

std::string read_text(const fs::path& path) { return read_file_whole(path).value_or("<unreadable>"); }

} // namespace

TEST(FilingHeldOpen, WaitsForAReaderToLetGo) {
    TempDir dir;
    const auto path = filed_before(dir.path());
    FileHolder reader(path, FileHolder::Sharing::All);
    ASSERT_TRUE(reader.holding());
    reader.release_after(300ms);
    auto filing = file_received(kNew, "x.txt", dir.path());
    ASSERT_TRUE(filing.result) << filing.result.error();
    ASSERT_EQ(filing.notes.size(), 1u);
    EXPECT_TRUE(filing.notes[0].starts_with("  банк: ")) << filing.notes[0];
    EXPECT_EQ(read_text(path), kNew);
    EXPECT_FALSE(has_temporary(path.parent_path()));
}

// The other run wrote the same statement and holds the file past the patience: the statement is
// there, which is what this run set out to do.
TEST(FilingHeldOpen, AnotherRunThatFiledTheSameBytesCountsAsFiled) {
    TempDir dir;
    const auto path = filed_before(dir.path());
    // Time for the writer below to see the temporary and write, also on a busy machine.
    SharingPatienceForTest patience(1500ms);
    FileHolder other_run(path, FileHolder::Sharing::All);
    ASSERT_TRUE(other_run.holding());
    // It writes once this run has compared the file and put its temporary beside it.
    std::thread writer([&] {
        for (int i = 0; i < 20000 && !has_temporary(path.parent_path()); ++i)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(other_run.overwrite(kNew));
    });
    auto filing = file_received(kNew, "x.txt", dir.path());
    writer.join();
    ASSERT_TRUE(filing.result) << filing.result.error();
    ASSERT_EQ(filing.result->size(), 1u);
    EXPECT_EQ(filing.result->front(), path);
    EXPECT_EQ(filing.notes, std::vector<std::string>{"  уже есть: " + path_to_utf8(path)});
    other_run.release();
    EXPECT_EQ(read_text(path), kNew);
    EXPECT_FALSE(has_temporary(path.parent_path()));
}

// A file open in a program that keeps it (with or without letting others read it) gives the error
// after the patience; the old statement stays and no temporary is left.
TEST(FilingHeldOpen, FileHeldPastThePatienceIsAnError) {
    for (auto sharing : {FileHolder::Sharing::All, FileHolder::Sharing::None}) {
        SCOPED_TRACE(sharing == FileHolder::Sharing::All ? "reader" : "exclusive holder");
        TempDir dir;
        const auto path = filed_before(dir.path());
        SharingPatienceForTest patience(200ms);
        FileHolder holder(path, sharing);
        ASSERT_TRUE(holder.holding());
        auto filing = file_received(kNew, "x.txt", dir.path());
        ASSERT_FALSE(filing.result);
        EXPECT_EQ(filing.result.error(),
                  "не удалось сохранить " + path_to_utf8(path) + ": " + windows_error_text(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(filing.notes.empty());
        holder.release();
        EXPECT_EQ(read_text(path), kOld);
        EXPECT_FALSE(has_temporary(path.parent_path()));
    }
}
