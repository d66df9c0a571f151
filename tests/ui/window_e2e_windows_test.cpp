// The real program under Wine on a virtual X display with Mesa's software OpenGL: it opens its
// window, draws its tabs with the fonts of the system's fonts folder, takes clicks on the tab bar
// and closes cleanly on the close request. Screenshots of the tabs stay in the build folder for
// people and CI to look at. Only Windows' own interfaces are used, so the test runs on Windows too.
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

#include <windows.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
constexpr auto kStartLimit = 90s;  // software GL under Wine on a busy CI machine is slow to start

// The program in a folder of its own; ended if the test leaves it running.
class Program {
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (!m_process.hProcess) return;
        TerminateProcess(m_process.hProcess, 1);
        WaitForSingleObject(m_process.hProcess, 10'000);
        close();
    }
    // Copies the program into the folder and starts it there, so no settings file of the current
    // folder is copied in; the environment is this process's.
    bool start(const fs::path& folder) {
        auto binary = folder / "quarrow.exe";
        std::error_code ec;
        fs::copy_file(utf8_to_path(QUARROW_BINARY), binary, ec);
        if (ec) return false;
        std::wstring line = L"\"" + binary.native() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        return CreateProcessW(binary.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                              &startup, &m_process) != 0;
    }
    // The exit code once the program has ended within the limit.
    std::optional<DWORD> wait_exit(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process.hProcess, &code);
        close();
        return code;
    }

private:
    void close() {
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
        m_process = {};
    }
    PROCESS_INFORMATION m_process{};
};

// Sets an environment variable of this process (and so of the program) for one test.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const wchar_t* value) : m_name(name) {
        wchar_t old[4096];
        DWORD length = GetEnvironmentVariableW(name, old, 4096);
        if (length > 0 && length < 4096) m_old = std::wstring(old, length);
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedEnv() { SetEnvironmentVariableW(m_name, m_old ? m_old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const wchar_t* m_name;
    std::optional<std::wstring> m_old;
};

bool wait_for_log_line(const fs::path& log, std::string_view line, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto text = read_file_whole(log); text && text->find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

HWND find_window(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HWND window = FindWindowW(L"GLFW30", L"quarrow")) return window;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

void mouse_button(DWORD flag) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flag;
    SendInput(1, &input, sizeof input);
}

// A click at a point of the window's inside, as the user's mouse makes it.
void click_at(HWND window, int x, int y) {
    POINT point{x, y};
    ClientToScreen(window, &point);
    SetCursorPos(point.x, point.y);
    std::this_thread::sleep_for(150ms);  // the window draws on input; let it see the hover first
    mouse_button(MOUSEEVENTF_LEFTDOWN);
    std::this_thread::sleep_for(100ms);
    mouse_button(MOUSEEVENTF_LEFTUP);
    std::this_thread::sleep_for(400ms);
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom
};

// The window's inside as the screen shows it.
Image capture(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    Image image{client.right, client.bottom, {}};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, image.width, image.height, screen, origin.x, origin.y, SRCCOPY);
        SelectObject(memory, previous);
        const auto* bgra = static_cast<const std::uint8_t*>(bits);
        const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        image.rgb.reserve(count * 3);
        for (std::size_t pixel = 0; pixel < count; ++pixel)
            image.rgb.insert(image.rgb.end(), {bgra[pixel * 4 + 2], bgra[pixel * 4 + 1], bgra[pixel * 4]});
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

void append_chunk(std::string& png, const char* type, const std::string& data) {
    auto be32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((value >> shift) & 0xFF));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    be32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

bool save_png(const Image& image, const std::string& name) {
    if (image.rgb.empty()) return false;
    std::string raw;
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y) {
        raw.push_back('\0');  // no filter
        raw.append(reinterpret_cast<const char*>(image.rgb.data()) + row * static_cast<std::size_t>(y), row);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK)
        return false;
    packed.resize(packed_size);
    std::string header;
    for (std::uint32_t value : {static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height)})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((value >> shift) & 0xFF));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", packed);
    append_chunk(png, "IEND", "");
    return write_file_whole(utf8_to_path(QUARROW_SCREENSHOT_DIR) / name, png).has_value();
}

// Pixels of a colour that neither the text (white and grey) nor the window's dark blue style
// has: the colour emoji's.
int emoji_coloured_pixels(const Image& image, int top, int bottom) {
    int count = 0;
    for (int y = std::max(0, top); y < std::min(bottom, image.height); ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            int high = std::max({p[0], p[1], p[2]});
            int low = std::min({p[0], p[1], p[2]});
            if (high - low > 90 && p[2] != high) ++count;
        }
    return count;
}

// Two logins, the first signed in with two accounts ticked and a title as long as real ones get,
// in broker mode without an address: the bank tabs then show their lists and the plan's counts.
constexpr std::string_view kBankSettings = R"({
  "redirect_uri": "https://localhost:28016",
  "scope": "openid",
  "sandbox": true,
  "profiles": [
    {
      "title": "ООО Ромашка — Иванов Иван",
      "access_token": "e2e-token",
      "accounts": ["40702810000000000001", "40702810000000000002"]
    },
    {
      "title": "ИП Васильков"
    }
  ],
  "use_broker": true,
  "broker_url": ""
})";

TEST(WindowEndToEnd, OpensDrawsItsTabsAndClosesCleanly) {
    TempDir app;
    ASSERT_TRUE(write_file_whole(app.path() / "sber_config.json", kBankSettings));
    auto log = app.path() / "logs" / "startup.log";
    ScopedEnv no_dialog(L"QUARROW_NO_DIALOG", L"1");
    Program program;
    ASSERT_TRUE(program.start(app.path()));
    ASSERT_TRUE(wait_for_log_line(log, "GUI: окно создано, первый кадр отрисован", kStartLimit))
        << read_file_whole(log).value_or("(no start-up log)");
    HWND window = find_window(10s);
    ASSERT_NE(window, nullptr) << "no window titled quarrow";
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 760);
    EXPECT_EQ(client.bottom, 560);
    SetForegroundWindow(window);

    // Tab captions along the top edge of the window; the positions follow the test fonts' text
    // font (DejaVu Sans) at 16 px, as on Linux.
    struct Click {
        const char* file;
        int x;
        int y;
    } const clicks[] = {{"win-ui-tab-home.png", 40, 16},     {"win-ui-tab-statements.png", 140, 16},
                        {"win-ui-tab-accounts.png", 240, 16}, {"win-ui-tab-sber.png", 340, 16},
                        {"win-ui-tab-mail.png", 440, 16},     {"win-ui-tab-settings.png", 570, 16}};
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.file);
        click_at(window, click.x, click.y);
        Image shot = capture(window);
        EXPECT_TRUE(save_png(shot, click.file));
        // The tab bar's captions carry their emoji in colour.
        EXPECT_GT(emoji_coloured_pixels(shot, 0, 32), 20);
    }

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.wait_exit(30s), 0u);
    auto text = read_file_whole(log).value_or("");
    EXPECT_NE(text.find("GUI: run_window завершён ("), std::string::npos) << text;
    EXPECT_NE(text.find(" мс), поток главного окна закрыт"), std::string::npos) << text;
    EXPECT_EQ(text.find("GUI: ошибка"), std::string::npos) << text;
}

} // namespace
