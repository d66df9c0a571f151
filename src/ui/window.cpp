// The window shell over GLFW, OpenGL 3 and Dear ImGui: one window, one application object, and the
// frame loop, which sleeps until input arrives, a job reports or the application's repaint
// request falls due.
#include "platform/platform.hpp"
#include "platform/software_gl.hpp"
#include "ui/app.hpp"
#include "ui/fonts.hpp"
#include "ui/frame_loop.hpp"
#include "ui/ui.hpp"
#include "ui/window_fit.hpp"

#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr int kWindowWidth = 760;
constexpr int kWindowHeight = 560;
constexpr float kBodyFontSize = 16.0f;

// GLFW reports failures through a callback; the last description becomes the error text.
std::string& last_glfw_error() {
    static std::string text;
    return text;
}

void remember_glfw_error(int, const char* description) {
    std::string text = description ? description : "";
    // GLFW on Windows appends the system's message, which ends in a line break.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    last_glfw_error() = std::move(text);
}

std::string glfw_failure(std::string_view action) {
    auto cause = last_glfw_error();
    return std::string(action) + (cause.empty() ? std::string() : ": " + cause);
}

// Set by the input callbacks; imgui's own callbacks are chained after these.
bool g_input_seen = false;
void mark_input() { g_input_seen = true; }
void on_cursor(GLFWwindow*, double, double) { mark_input(); }
void on_button(GLFWwindow*, int, int, int) { mark_input(); }
void on_scroll(GLFWwindow*, double, double) { mark_input(); }
void on_key(GLFWwindow*, int, int, int, int) { mark_input(); }
void on_char(GLFWwindow*, unsigned) { mark_input(); }
void on_focus(GLFWwindow*, int) { mark_input(); }
void on_enter(GLFWwindow*, int) { mark_input(); }
void on_refresh(GLFWwindow*) { mark_input(); }
void on_resize(GLFWwindow*, int, int) { mark_input(); }

void install_input_callbacks(GLFWwindow* window) {
    glfwSetCursorPosCallback(window, on_cursor);
    glfwSetMouseButtonCallback(window, on_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorEnterCallback(window, on_enter);
    glfwSetWindowRefreshCallback(window, on_refresh);
    glfwSetFramebufferSizeCallback(window, on_resize);
}

// The monitor the window opens on: the one that holds the top-left corner of its inside, where
// the system put the new window; the primary one when none does.
GLFWmonitor* monitor_at(int x, int y) {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int n = 0; n < count; ++n) {
        int left = 0;
        int top = 0;
        glfwGetMonitorPos(monitors[n], &left, &top);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[n]);
        if (mode && x >= left && y >= top && x < left + mode->width && y < top + mode->height) return monitors[n];
    }
    return glfwGetPrimaryMonitor();
}

// The first size is scaled to the monitor, so at 150 % on a 1366×768 laptop the window would be
// taller than the screen, its lower rows and buttons out of reach: the still hidden window,
// frame included, is fitted into the monitor's work area before it is shown.
void fit_to_monitor(GLFWwindow* window) {
    ScreenRect inside;
    glfwGetWindowPos(window, &inside.x, &inside.y);
    glfwGetWindowSize(window, &inside.width, &inside.height);
    GLFWmonitor* monitor = monitor_at(inside.x, inside.y);
    if (!monitor) return;
    ScreenRect work_area;
    glfwGetMonitorWorkarea(monitor, &work_area.x, &work_area.y, &work_area.width, &work_area.height);
    if (work_area.width <= 0 || work_area.height <= 0) return;
    // Known only when the window system tells it (a window manager on X11 may not); zero then.
    FrameMargins frame;
    glfwGetWindowFrameSize(window, &frame.left, &frame.top, &frame.right, &frame.bottom);
    ScreenRect fitted = fit_into_work_area(inside, frame, work_area);
    if (fitted.width != inside.width || fitted.height != inside.height)
        glfwSetWindowSize(window, fitted.width, fitted.height);
    // Left alone where the system's place fits, so a window manager still places it as usual.
    if (fitted.x != inside.x || fitted.y != inside.y) glfwSetWindowPos(window, fitted.x, fitted.y);
}

struct GlfwSession {
    ~GlfwSession() { glfwTerminate(); }
};
struct WindowDeleter {
    void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};
struct ImGuiSession {
    ImGuiContext* context = ImGui::CreateContext();
    bool glfw_backend = false;
    bool opengl_backend = false;
    ~ImGuiSession() {
        if (opengl_backend) ImGui_ImplOpenGL3_Shutdown();
        if (glfw_backend) ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext(context);
        ui_fonts() = {};  // they lived in the context's atlas
    }
};

class GlfwShell : public FrameShell {
public:
    // Without a software context the window's own (GLFW's) context draws and swaps.
    GlfwShell(GLFWwindow* window, App& app, SoftwareGlContext* software)
        : m_window(window), m_app(app), m_software(software) {}

    bool should_close() override { return glfwWindowShouldClose(m_window); }

    void draw_frame(FrameRequests& requests) override {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        m_app.update(requests);
        ImGui::Render();
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(m_window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (m_software)
            m_software->swap_buffers();
        else
            glfwSwapBuffers(m_window);
    }

    bool wait_events(std::chrono::duration<double> timeout) override {
        g_input_seen = false;
        if (timeout.count() > 0.0)
            glfwWaitEventsTimeout(timeout.count());
        else
            glfwPollEvents();
        return g_input_seen;
    }

private:
    GLFWwindow* m_window;
    App& m_app;
    SoftwareGlContext* m_software;
};

} // namespace

std::expected<void, std::string> run_window(bool hardware_acceleration) {
    // Where the system's software OpenGL is not reached through the window library, the window is
    // made without a context and gets one on a software pixel format once it exists.
    bool library_context = hardware_acceleration || prepare_software_rendering();
    last_glfw_error().clear();
    glfwSetErrorCallback(remember_glfw_error);
    if (!glfwInit()) return std::unexpected(glfw_failure("не удалось подключиться к графической системе"));
    GlfwSession glfw;

    if (library_context) {
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    } else {
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    }
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once it fits the screen
    std::unique_ptr<GLFWwindow, WindowDeleter> window(
        glfwCreateWindow(kWindowWidth, kWindowHeight, std::string(kProgramName).c_str(), nullptr, nullptr));
    if (!window) return std::unexpected(glfw_failure("не удалось создать окно OpenGL"));
    fit_to_monitor(window.get());
    glfwShowWindow(window.get());
    if (library_context) {
        glfwMakeContextCurrent(window.get());
        glfwSwapInterval(1);
    }

    // Outlives imgui, whose OpenGL backend frees its objects in the context at shutdown.
    std::unique_ptr<SoftwareGlContext> software;
    ImGuiSession imgui;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the window keeps no state of its own between runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking cursor would need frames while idle
    ImGui::StyleColorsDark();
    // The monitor's scale (Windows' DPI setting, a HiDPI screen): GLFW sized the window by it,
    // and the fonts and spacing follow.
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    glfwGetWindowContentScale(window.get(), &scale_x, &scale_y);
    float scale = std::max(1.0f, scale_y);
    ImGui::GetStyle().ScaleAllSizes(scale);
    ui_fonts() = load_ui_fonts(*io.Fonts, std::round(kBodyFontSize * scale));

    install_input_callbacks(window.get());
    imgui.glfw_backend = library_context ? ImGui_ImplGlfw_InitForOpenGL(window.get(), true)
                                         : ImGui_ImplGlfw_InitForOther(window.get(), true);
    if (!imgui.glfw_backend) return std::unexpected(std::string("не удалось подключить окно к интерфейсу"));
    if (!library_context) {
        // imgui's GLFW backend hands over the system's handle of the window (a HWND) here.
        auto made = make_software_gl_context(io.ImeWindowHandle);
        if (!made) return std::unexpected(made.error());
        software = std::move(*made);
    }
    imgui.opengl_backend = ImGui_ImplOpenGL3_Init("#version 130");
    if (!imgui.opengl_backend) return std::unexpected(std::string("не удалось загрузить функции OpenGL 3"));

    // Built once the window and its graphics context exist, disposed of before them.
    auto app = std::make_unique<App>();
    // Job threads post GLFW's empty event, which ends the loop's wait; they may outlive the
    // window, so the waker is disarmed before GLFW goes.
    auto waker = std::make_shared<FrameWaker>([] { glfwPostEmptyEvent(); });
    app->waker = [waker] { waker->wake(); };
    GlfwShell shell(window.get(), *app, software.get());
    run_frame_loop(shell, *waker);
    waker->disarm();
    app.reset();
    return {};
}
