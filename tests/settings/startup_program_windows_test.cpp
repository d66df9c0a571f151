// The built program on Windows: a windowed executable that, started without arguments where no
// window can open, still writes its start-up lines and ends with code 0.
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"

#include <cstdint>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The subsystem field of the executable's PE optional header.
std::uint16_t pe_subsystem(std::string_view image) {
    auto little = [&](std::size_t at, std::size_t size) {
        std::uint32_t value = 0;
        for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(image.at(at + i));
        return value;
    };
    const std::size_t pe = little(0x3C, 4);
    EXPECT_EQ(image.substr(pe, 4), std::string_view("PE\0\0", 4));
    // The signature, the 20-byte file header, then the subsystem at offset 68 of the optional header.
    return static_cast<std::uint16_t>(little(pe + 4 + 20 + 68, 2));
}

} // namespace

TEST(WindowsProgram, IsAWindowedExecutable) {
    auto image = read_file_whole(utf8_to_path(QUARROW_BINARY));
    ASSERT_TRUE(image) << image.error();
    constexpr std::uint16_t kWindowsGui = 2; // IMAGE_SUBSYSTEM_WINDOWS_GUI; a console program has 3
    EXPECT_EQ(pe_subsystem(*image), kWindowsGui);
}

TEST(WindowsProgram, WithoutAWindowLogsItsStartAndEndsWithZero) {
    TempDir app;
    const fs::path binary = app.path() / "quarrow.exe";
    fs::copy_file(utf8_to_path(QUARROW_BINARY), binary);
    auto run = run_and_capture({path_to_utf8(binary)});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0);

    auto log = read_file_whole(app.path() / "logs" / "startup.log");
    ASSERT_TRUE(log) << log.error();
    std::vector<std::string> messages;
    for (const auto& line : lines_of(*log)) messages.push_back(line.substr(line.find("] ") + 2));
    ASSERT_EQ(messages.size(), 8u) << *log;
    EXPECT_EQ(messages[0], "=== старт quarrow 0.1.0 | os=windows arch=x86_64 | exe: " + path_to_utf8(binary));
    EXPECT_EQ(messages[1], "лог-файл: " + path_to_utf8(app.path() / "logs" / "startup.log"));
    EXPECT_EQ(messages[2], "GUI: создаю окно (OpenGL)…");
    EXPECT_TRUE(messages[3].starts_with("GUI: ошибка создания окна: ")) << messages[3];
    EXPECT_TRUE(messages[4].starts_with("GUI: повтор с программным рендерингом (")) << messages[4];
    EXPECT_TRUE(messages[5].starts_with("GUI: программный рендеринг тоже не сработал: ")) << messages[5];
    EXPECT_TRUE(messages[6].starts_with("GUI: ")) << messages[6];
    EXPECT_TRUE(messages[7].starts_with("GUI: run_window завершён (")) << messages[7];
    EXPECT_TRUE(messages[7].ends_with(" мс), поток главного окна закрыт")) << messages[7];
}
