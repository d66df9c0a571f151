// The window shell over GLFW, OpenGL 3 and Dear ImGui: one window, one application object, and the
// frame loop, which sleeps until input arrives, a job reports or the application's repaint
// request falls due.
#include "platform/platform.hpp"
#include "ui/app.hpp"
#include "ui/fonts.hpp"
#include "ui/frame_loop.hpp"
#include "ui/ui.hpp"

#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kWindowWidth = 760;
constexpr int kWindowHeight = 560;
constexpr float kBodyFontSize = 16.0f;

// GLFW reports failures through a callback; the last description becomes the error text.
std::string& last_glfw_error() {
    static std::string text;
    return text;
}

void remember_glfw_error(int, const char* description) { last_glfw_error() = description ? description : ""; }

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
    GlfwShell(GLFWwindow* window, App& app) : m_window(window), m_app(app) {}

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
};

} // namespace

std::expected<void, std::string> run_window(bool hardware_acceleration) {
    // Mesa reads this when the display's driver is loaded, which happens anew after glfwInit.
    if (!hardware_acceleration) ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    last_glfw_error().clear();
    glfwSetErrorCallback(remember_glfw_error);
    if (!glfwInit()) return std::unexpected(glfw_failure("не удалось подключиться к графической системе"));
    GlfwSession glfw;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    std::unique_ptr<GLFWwindow, WindowDeleter> window(
        glfwCreateWindow(kWindowWidth, kWindowHeight, std::string(kProgramName).c_str(), nullptr, nullptr));
    if (!window) return std::unexpected(glfw_failure("не удалось создать окно OpenGL"));
    glfwMakeContextCurrent(window.get());
    glfwSwapInterval(1);

    ImGuiSession imgui;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the window keeps no state of its own between runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking cursor would need frames while idle
    ImGui::StyleColorsDark();
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    glfwGetWindowContentScale(window.get(), &scale_x, &scale_y);
    float scale = std::max(1.0f, scale_y);
    ImGui::GetStyle().ScaleAllSizes(scale);
    ui_fonts() = load_ui_fonts(*io.Fonts, std::round(kBodyFontSize * scale));

    install_input_callbacks(window.get());
    imgui.glfw_backend = ImGui_ImplGlfw_InitForOpenGL(window.get(), true);
    if (!imgui.glfw_backend) return std::unexpected(std::string("не удалось подключить окно к интерфейсу"));
    imgui.opengl_backend = ImGui_ImplOpenGL3_Init("#version 130");
    if (!imgui.opengl_backend) return std::unexpected(std::string("не удалось загрузить функции OpenGL 3"));

    // Built once the window and its graphics context exist, disposed of before them.
    auto app = std::make_unique<App>();
    // Job threads post GLFW's empty event, which ends the loop's wait; they may outlive the
    // window, so the waker is disarmed before GLFW goes.
    auto waker = std::make_shared<FrameWaker>([] { glfwPostEmptyEvent(); });
    app->waker = [waker] { waker->wake(); };
    GlfwShell shell(window.get(), *app);
    run_frame_loop(shell, *waker);
    waker->disarm();
    app.reset();
    return {};
}
