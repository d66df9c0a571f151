// The real program under Xvfb with Mesa's software OpenGL: it opens its window, draws, takes
// clicks on the tab bar, and closes cleanly when the window manager's close request arrives.
// Screenshots of the tabs stay in the build folder for people and CI to look at.
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "window_e2e.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
constexpr auto kStartLimit = 60s;  // software GL on a busy CI machine is slow to start

// A child process that is ended (SIGTERM, then reaped) if the test leaves it running.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
               posix_spawn_file_actions_t* actions = nullptr) {
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env_texts(extra_env);
        for (char** entry = environ; *entry; ++entry) env_texts.emplace_back(*entry);
        std::vector<char*> envp;
        for (auto& text : env_texts) envp.push_back(text.data());
        envp.push_back(nullptr);
        return ::posix_spawnp(&m_pid, argv[0], actions, nullptr, argv.data(), envp.data()) == 0;
    }
    // The exit code once the child has ended within the limit; nullopt on time-out or a signal.
    std::optional<int> wait_exit(std::chrono::steady_clock::duration limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
};

// Xvfb picks a free display number itself and writes it to the descriptor it is given, so
// tests of several build folders can run at once.
class VirtualDisplay {
public:
    bool start(const std::string& size = "1024x768") {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        bool started = m_server.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size + "x24",
                                       "-nolisten", "tcp"},
                                      {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (started && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return false;
        m_name = ":" + number;
        m_display = XOpenDisplay(m_name.c_str());
        return m_display != nullptr;
    }
    ~VirtualDisplay() {
        if (m_display) XCloseDisplay(m_display);
    }
    const std::string& name() const { return m_name; }
    Display* display() const { return m_display; }

private:
    Child m_server;
    std::string m_name;
    Display* m_display = nullptr;
};

Window find_window(Display* display, Window parent, const std::string& title) {
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
    Window found = 0;
    for (unsigned n = 0; n < count && !found; ++n) {
        char* name = nullptr;
        if (XFetchName(display, children[n], &name) && name) {
            if (title == name) found = children[n];
            XFree(name);
        }
        if (!found) found = find_window(display, children[n], title);
    }
    if (children) XFree(children);
    return found;
}

// What a window manager sends when the user clicks the close box.
void request_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

void click_at(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(100ms);  // the window draws on input; let it see the hover first
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(300ms);
}

bool screenshot(const std::string& display, const std::string& name) {
    Child import;
    auto path = std::string(QUARROW_SCREENSHOT_DIR) + "/" + name;
    if (!import.start({"import", "-display", display, "-window", "root", path}, {})) return false;
    return import.wait_exit(30s) == 0;
}

// What xrdb leaves on the root window: the resources that programs read at start, among them the
// DPI from which GLFW takes the monitor's scale on X11.
void set_xft_dpi(Display* display, int dpi) {
    std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XFlush(display);
}

// The CARDINAL values of a window's property; empty when it has none.
std::vector<long> cardinals(Display* display, Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32) values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        XFree(data);
    }
    return values;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A window manager that frames windows as desktops do, and a panel along the top edge of the
// screen that it keeps out of the work area, as a task bar does.
class Desktop {
public:
    static constexpr int kPanelHeight = 40;
    bool start(const VirtualDisplay& screen) {
        Display* display = screen.display();
        Window root = DefaultRootWindow(display);
        // The panel is up before the window manager, which takes in the windows it finds at start.
        int width = DisplayWidth(display, DefaultScreen(display));
        Window panel = XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(width), kPanelHeight, 0, 0, 0);
        Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
        const long strut[12] = {0, 0, kPanelHeight, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
        XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
        XMapWindow(display, panel);
        XSync(display, False);
        posix_spawn_file_actions_t quiet;  // it complains of the menu that Debian's menu package would make
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        bool started = m_manager.start({"openbox", "--sm-disable"}, {"DISPLAY=" + screen.name()}, &quiet);
        posix_spawn_file_actions_destroy(&quiet);
        return started && wait_until(
                              [&] {
                                  auto area = cardinals(display, root, "_NET_WORKAREA");
                                  return area.size() >= 4 && area[1] == kPanelHeight;
                              },
                              30s);
    }

private:
    Child m_manager;
};

// Copies the program into its own folder and starts it there, so no settings file of the current
// folder is copied in; the sanitizer build's library leaks at exit are not ours to judge.
bool start_program(Child& program, const std::filesystem::path& folder, std::vector<std::string> env) {
    auto binary = folder / "quarrow";
    std::filesystem::copy_file(QUARROW_BINARY, binary);
    env.insert(env.end(), {"QUARROW_NO_DIALOG=1", "ASAN_OPTIONS=detect_leaks=0"});
    posix_spawn_file_actions_t in_folder;
    posix_spawn_file_actions_init(&in_folder);
    posix_spawn_file_actions_addchdir_np(&in_folder, folder.c_str());
    bool started = program.start({path_to_utf8(binary)}, env, &in_folder);
    posix_spawn_file_actions_destroy(&in_folder);
    return started;
}

TEST(WindowEndToEnd, OpensDrawsAndClosesCleanly) {
    VirtualDisplay screen;
    ASSERT_TRUE(screen.start()) << "Xvfb did not start";
    TempDir app;
    ASSERT_TRUE(write_file_whole(app.path() / "sber_config.json", kBankSettings));
    auto log = app.path() / "logs" / "startup.log";
    Child program;
    ASSERT_TRUE(start_program(program, app.path(), {"DISPLAY=" + screen.name()}));
    ASSERT_TRUE(wait_for_log_line(log, "GUI: окно создано, первый кадр отрисован", kStartLimit))
        << read_file_whole(log).value_or("(no start-up log)");
    Window window = find_window(screen.display(), DefaultRootWindow(screen.display()), "quarrow");
    ASSERT_NE(window, 0u) << "no window titled quarrow";

    // Tab captions along the top edge of the window, which sits at the screen's corner without a
    // window manager, and the bank tab's download button; the positions follow DejaVu Sans at 16 px.
    struct Click {
        const char* file;
        int x;
        int y;
    } const clicks[] = {{"ui-tab-home.png", 40, 16},     {"ui-tab-statements.png", 140, 16},
                        {"ui-tab-accounts.png", 240, 16}, {"ui-tab-sber.png", 340, 16},
                        {"ui-tab-sber-run.png", 108, 457}, {"ui-tab-mail.png", 440, 16},
                        {"ui-tab-settings.png", 570, 16}};
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.file);
        click_at(screen.display(), click.x, click.y);
        EXPECT_TRUE(screenshot(screen.name(), click.file));
    }

    request_close(screen.display(), window);
    EXPECT_EQ(program.wait_exit(30s), 0);
    expect_window_closed_cleanly(read_file_whole(log).value_or(""));
}

// At 150 % (144 DPI) the window asks for 1140 × 840 pixels. It opens with its frame wholly inside
// the work area: on a 1280 × 720 screen as tall as the work area leaves room for, at its full
// width, on a large screen at the size asked for. Without a window manager nothing else would
// keep it on the screen; with one, its title bar stays below the panel.
TEST(WindowEndToEnd, OpensWithItsFrameInsideTheWorkArea) {
    struct Case {
        const char* screen;
        bool desktop;  // a window manager and a panel
        const char* file;
        int height;  // 0: fills the work area's height
    } const cases[] = {{"1280x720", false, "ui-small-screen-dpi-144.png", 0},
                       {"1280x720", true, "ui-small-desktop-dpi-144.png", 0},
                       {"1600x1200", true, "ui-large-desktop-dpi-144.png", 840}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        VirtualDisplay screen;
        ASSERT_TRUE(screen.start(c.screen)) << "Xvfb did not start";
        Display* display = screen.display();
        set_xft_dpi(display, 144);
        Desktop desktop;
        if (c.desktop) {
            ASSERT_TRUE(desktop.start(screen)) << "no window manager with a panel";
        }
        const int work_top = c.desktop ? Desktop::kPanelHeight : 0;
        const int work_bottom = DisplayHeight(display, DefaultScreen(display));
        const int work_right = DisplayWidth(display, DefaultScreen(display));

        TempDir app;
        auto log = app.path() / "logs" / "startup.log";
        Child program;
        ASSERT_TRUE(start_program(program, app.path(), {"DISPLAY=" + screen.name()}));
        ASSERT_TRUE(wait_for_log_line(log, "GUI: окно создано, первый кадр отрисован", kStartLimit))
            << read_file_whole(log).value_or("(no start-up log)");
        Window window = find_window(display, DefaultRootWindow(display), "quarrow");
        ASSERT_NE(window, 0u) << "no window titled quarrow";
        std::vector<long> frame = {0, 0, 0, 0};  // left, right, top, bottom
        if (c.desktop) {
            ASSERT_TRUE(wait_until(
                [&] { return (frame = cardinals(display, window, "_NET_FRAME_EXTENTS")).size() == 4; }, 10s));
            EXPECT_GT(frame[2], 0) << "the window manager gave the window no title bar";
        }
        XWindowAttributes inside{};
        ASSERT_TRUE(XGetWindowAttributes(display, window, &inside));
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        const long left = x - frame[0];
        const long top = y - frame[2];
        const long right = x + inside.width + frame[1];
        const long bottom = y + inside.height + frame[3];
        EXPECT_TRUE(screenshot(screen.name(), c.file));
        SCOPED_TRACE("window with frame: " + std::to_string(left) + "," + std::to_string(top) + " to " +
                     std::to_string(right) + "," + std::to_string(bottom));
        EXPECT_GE(left, 0);
        EXPECT_GE(top, work_top);
        EXPECT_LE(right, work_right);
        EXPECT_LE(bottom, work_bottom);
        EXPECT_EQ(inside.width, 1140);
        EXPECT_EQ(inside.height, c.height ? c.height : work_bottom - work_top - frame[2] - frame[3]);

        request_close(display, window);
        EXPECT_EQ(program.wait_exit(30s), 0);
        expect_window_closed_cleanly(read_file_whole(log).value_or(""));
    }
}

TEST(WindowEndToEnd, WithoutADisplayRetriesInSoftwareThenEndsCleanly) {
    TempDir app;
    // An empty DISPLAY reaches no X server; no error box can be shown there either.
    Child program;
    ASSERT_TRUE(start_program(program, app.path(), {"DISPLAY=", "WAYLAND_DISPLAY="}));
    EXPECT_EQ(program.wait_exit(kStartLimit), 0);
    expect_software_retry_then_end(read_file_whole(app.path() / "logs" / "startup.log").value_or(""),
                                   "LIBGL_ALWAYS_SOFTWARE=1");
}

} // namespace
