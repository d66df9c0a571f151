// The real program under Wine on a virtual X display with Mesa's software OpenGL: it opens its
// window, draws its tabs with the fonts of the system's fonts folder, takes clicks on the tab bar
// and closes cleanly on the close request. Screenshots of the tabs stay in the build folder for
// people and CI to look at. Only Windows' own interfaces are used, so the test runs on Windows too.
#include "platform/desktop.hpp"
#include "platform/platform.hpp"
#include "platform/software_gl.hpp"
#include "support/temp_dir.hpp"
#include "window_e2e.hpp"
#include "windows_program.hpp"

#include <windows.h>
#include <GL/gl.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>


namespace {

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

// Keys pressed and released with Ctrl held, as the window receives them. They are posted to the
// window itself: a virtual display without a window manager gives no window the keyboard focus.
// Each key stays down for some frames, as imgui takes a key only when a frame sees it down.
void press_with_ctrl(HWND window, std::initializer_list<WORD> keys) {
    auto key = [&](WORD code, bool up) {
        auto scan = static_cast<LPARAM>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC));
        LPARAM flags = 1 | (scan << 16) | (up ? (LPARAM(1) << 30) | (LPARAM(1) << 31) : 0);
        PostMessageW(window, up ? WM_KEYUP : WM_KEYDOWN, code, flags);
    };
    for (WORD code : keys) {
        key(VK_CONTROL, false);
        key(code, false);
        std::this_thread::sleep_for(200ms);
        key(code, true);
        key(VK_CONTROL, true);
        std::this_thread::sleep_for(200ms);
    }
}

std::optional<std::wstring> clipboard_text() {
    if (!OpenClipboard(nullptr)) return std::nullopt;
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT))
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = wide;
            GlobalUnlock(data);
        }
    CloseClipboard();
    return text;
}

bool set_clipboard_text(std::wstring_view text) {
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    bool placed = false;
    if (auto* wide = static_cast<wchar_t*>(GlobalLock(data))) {
        std::copy(text.begin(), text.end(), wide);
        wide[text.size()] = L'\0';
        GlobalUnlock(data);
        placed = SetClipboardData(CF_UNICODETEXT, data) != nullptr;
    }
    if (!placed) GlobalFree(data);
    CloseClipboard();
    return placed;
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom
};

// A rectangle of the screen as it shows it.
Image capture_screen(RECT area) {
    POINT origin{area.left, area.top};
    Image image{area.right - area.left, area.bottom - area.top, {}};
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

// The window's inside as the screen shows it.
Image capture(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return capture_screen({origin.x, origin.y, origin.x + client.right, origin.y + client.bottom});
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

    // The name field of the home tab copies to and pastes from the system's clipboard, whose
    // text is UTF-16: Cyrillic crosses in both directions.
    click_at(window, 200, 83);
    press_with_ctrl(window, {'A', 'C'});
    EXPECT_EQ(clipboard_text(), L"мир");
    ASSERT_TRUE(set_clipboard_text(L"Ромашка"));
    press_with_ctrl(window, {'A', 'V', 'V', 'A', 'C'});
    EXPECT_EQ(clipboard_text(), L"РомашкаРомашка");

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
    expect_window_closed_cleanly(read_file_whole(log).value_or(""));
}

// Windows' DPI setting, as the user sets it; Wine keeps it where Windows XP did.
class ScopedDpi {
public:
    explicit ScopedDpi(DWORD dpi) { set(dpi); }
    ~ScopedDpi() { set(96); }
    ScopedDpi(const ScopedDpi&) = delete;
    ScopedDpi& operator=(const ScopedDpi&) = delete;

private:
    static void set(DWORD dpi) {
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
    }
};

MONITORINFO monitor_of(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor;
}

std::string rect_text(const RECT& rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + " to " + std::to_string(rect.right) + "," +
           std::to_string(rect.bottom);
}

// The window with its frame (title bar and borders) lies wholly inside its monitor's work area.
void expect_inside_work_area(HWND window) {
    RECT outside{};
    GetWindowRect(window, &outside);
    const RECT work = monitor_of(window).rcWork;
    SCOPED_TRACE("window " + rect_text(outside) + ", work area " + rect_text(work));
    EXPECT_GE(outside.left, work.left);
    EXPECT_GE(outside.top, work.top);
    EXPECT_LE(outside.right, work.right);
    EXPECT_LE(outside.bottom, work.bottom);
}

// The program at a DPI of 144 (150 %), its window open and its first frame drawn; ended if the
// test leaves it running.
struct ProgramAtDpi144 {
    TempDir app;
    ScopedEnv no_dialog{L"QUARROW_NO_DIALOG", L"1"};
    ScopedDpi dpi{144};
    Program program;
    HWND window = nullptr;

    fs::path log() const { return app.path() / "logs" / "startup.log"; }
    void start() {
        ASSERT_TRUE(program.start(app.path()));
        ASSERT_TRUE(wait_for_log_line(log(), "GUI: окно создано, первый кадр отрисован", kStartLimit))
            << read_file_whole(log()).value_or("(no start-up log)");
        window = find_window(10s);
        ASSERT_NE(window, nullptr);
    }
};

// At a DPI of 144 the monitor's scale is 1.5: the window opens 1.5 times as large, and its text
// grows with it (the tab bar's captions reach further right).
TEST(WindowEndToEnd, OpensScaledToTheMonitorsDpi) {
    ProgramAtDpi144 scaled;
    ASSERT_NO_FATAL_FAILURE(scaled.start());
    HWND window = scaled.window;
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1140);
    EXPECT_EQ(client.bottom, 840);
    expect_inside_work_area(window);
    Image shot = capture(window);
    EXPECT_TRUE(save_png(shot, "win-ui-dpi-144.png"));
    // The last caption ends near x 600 at 96 DPI; scaled, the tab bar still holds text past 800.
    int rightmost = 0;
    for (int y = 0; y < std::min(48, shot.height); ++y)
        for (int x = 0; x < shot.width; ++x) {
            const std::uint8_t* p = &shot.rgb[(static_cast<std::size_t>(y) * shot.width + x) * 3];
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) rightmost = std::max(rightmost, x);
        }
    EXPECT_GT(rightmost, 800);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(scaled.program.wait_exit(30s), 0u);
}

// On a laptop's 1280 × 720 screen at 150 % the 1140 × 840 asked for does not fit: the window
// opens as tall as the work area leaves room for, at its full width, frame and all on the screen.
TEST(WindowOnASmallScreen, OpensWithItsFrameInsideTheWorkArea) {
    ProgramAtDpi144 scaled;
    ASSERT_NO_FATAL_FAILURE(scaled.start());
    HWND window = scaled.window;
    const MONITORINFO monitor = monitor_of(window);
    ASSERT_EQ(rect_text(monitor.rcMonitor), "0,0 to 1280,720") << "the test runs on a 1280 x 720 screen";
    expect_inside_work_area(window);
    RECT client{};
    GetClientRect(window, &client);
    RECT outside{};
    GetWindowRect(window, &outside);
    EXPECT_EQ(client.right, 1140);
    EXPECT_LT(client.bottom, 840);
    // Shrunk no further than the work area asks: the frame reaches its bottom edge.
    EXPECT_EQ(outside.bottom - outside.top, monitor.rcWork.bottom - monitor.rcWork.top);
    EXPECT_TRUE(save_png(capture_screen(monitor.rcMonitor), "win-ui-small-screen-dpi-144.png"));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(scaled.program.wait_exit(30s), 0u);
    expect_window_closed_cleanly(read_file_whole(scaled.log()).value_or(""));
}

// Windows' software OpenGL stops at 1.1 (and Wine offers no software pixel format for a window at
// all): the second attempt's own error, which the start-up log and the error box then show.
TEST(SoftwareRendering, AWindowGetsNoOpenGl3ContextFromTheSystemsSoftwareFormat) {
    HWND window = CreateWindowExW(0, L"STATIC", L"software", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    auto context = make_software_gl_context(window);
    if (context) {
        // A software OpenGL put into the system folder in place of Windows' own can give 3.0.
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        ASSERT_NE(version, nullptr);
        EXPECT_GE(version[0], '3') << version;
    } else {
        EXPECT_TRUE(context.error().starts_with("не удалось создать окно OpenGL: ")) << context.error();
    }
    context = std::unexpected(std::string());
    DestroyWindow(window);
    EXPECT_EQ(software_rendering_setting(), "PFD_GENERIC_FORMAT");
}

// The dialog's file name field: the first edit field inside it.
HWND file_name_field(HWND dialog) {
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM result) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(child, name, 16);
            if (std::wstring_view(name) != L"Edit") return TRUE;
            *reinterpret_cast<HWND*>(result) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Answers the folder dialog once it is open, as the user would: "." in the name field and the
// OK button take the folder the dialog shows; the Cancel button cancels.
std::future<bool> answer_folder_dialog(int button) {
    return std::async(std::launch::async, [button] {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            HWND dialog = FindWindowW(nullptr, L"Папка для выписок");
            if (!dialog) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            std::this_thread::sleep_for(500ms);  // let it finish filling its views
            if (button == IDOK)
                if (HWND field = file_name_field(dialog)) SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"."));
            PostMessageW(GetDlgItem(dialog, button), BM_CLICK, 0, 0);
            return true;
        }
        return false;
    });
}

// The system's folder dialog opens with the title asked for in the nearest existing folder of the
// one asked for (the statements folder may not exist yet), gives back the folder chosen with its
// Cyrillic name intact, and tells a cancel apart from an error.
TEST(FolderChooser, OpensWhereAskedAndGivesBackTheChosenFolder) {
    TempDir dir;
    const auto parent = dir.path() / utf8_to_path("папка");
    std::filesystem::create_directories(parent);
    const auto missing = parent / utf8_to_path("выписки");

    auto pressed = answer_folder_dialog(IDOK);
    auto chosen = choose_folder("Папка для выписок", missing);
    EXPECT_TRUE(pressed.get()) << "no dialog titled as asked";
    ASSERT_TRUE(chosen) << chosen.error();
    ASSERT_TRUE(chosen->has_value()) << "taken for a cancel";
    EXPECT_EQ(std::filesystem::weakly_canonical(**chosen), std::filesystem::weakly_canonical(parent));

    pressed = answer_folder_dialog(IDCANCEL);
    chosen = choose_folder("Папка для выписок", parent);
    EXPECT_TRUE(pressed.get());
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_FALSE(chosen->has_value());
}

} // namespace
