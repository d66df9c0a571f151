// Software rendering on Windows: a pixel format that GDI draws itself (generic, and not taken
// over by a driver), and a WGL context on it. Windows' own implementation of such formats stops
// at OpenGL 1.1, which is then told as the error. opengl32.dll is always the system folder's:
// one beside the program is never loaded.
#include "platform/software_gl.hpp"
#include "platform/windows_text.hpp"

#include <windows.h>
#include <GL/gl.h>

#include <charconv>
#include <utility>

namespace {

constexpr std::string_view kFailure = "не удалось создать окно OpenGL: ";

class WglContext final : public SoftwareGlContext {
public:
    WglContext(HWND window, HDC dc) : m_window(window), m_dc(dc) {}
    ~WglContext() override {
        if (m_context) {
            wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(m_context);
        }
        ReleaseDC(m_window, m_dc);
    }
    WglContext(const WglContext&) = delete;
    WglContext& operator=(const WglContext&) = delete;

    void swap_buffers() override { SwapBuffers(m_dc); }

    [[nodiscard]] std::expected<void, std::string> create() {
        m_context = wglCreateContext(m_dc);
        if (!m_context || !wglMakeCurrent(m_dc, m_context))
            return std::unexpected(std::string(kFailure) + windows_error_text(GetLastError()));
        return {};
    }

private:
    HWND m_window;
    HDC m_dc;
    HGLRC m_context = nullptr;
};

bool is_software_format(const PIXELFORMATDESCRIPTOR& format) {
    const DWORD needed = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    return (format.dwFlags & needed) == needed && format.iPixelType == PFD_TYPE_RGBA && format.cColorBits >= 24 &&
           (format.dwFlags & PFD_GENERIC_FORMAT) && !(format.dwFlags & PFD_GENERIC_ACCELERATED);
}

int major_version(const char* version) {
    int major = 0;
    if (version) std::from_chars(version, version + std::char_traits<char>::length(version), major);
    return major;
}

} // namespace

std::string_view software_rendering_setting() { return "PFD_GENERIC_FORMAT"; }

bool prepare_software_rendering() { return false; }

std::expected<std::unique_ptr<SoftwareGlContext>, std::string> make_software_gl_context(void* native_window) {
    HWND window = static_cast<HWND>(native_window);
    HDC dc = window ? GetDC(window) : nullptr;
    if (!dc) return std::unexpected(std::string(kFailure) + "у окна нет контекста устройства");
    auto context = std::make_unique<WglContext>(window, dc);

    PIXELFORMATDESCRIPTOR format{};
    int chosen = 0;
    const int count = DescribePixelFormat(dc, 1, sizeof format, nullptr);
    for (int index = 1; index <= count && chosen == 0; ++index)
        if (DescribePixelFormat(dc, index, sizeof format, &format) && is_software_format(format)) chosen = index;
    if (chosen == 0)
        return std::unexpected(std::string(kFailure) + "система не предлагает формата пикселей без аппаратного ускорения");
    if (!SetPixelFormat(dc, chosen, &format))
        return std::unexpected(std::string(kFailure) + windows_error_text(GetLastError()));
    if (auto created = context->create(); !created) return std::unexpected(created.error());

    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (major_version(version) < 3)
        return std::unexpected(std::string(kFailure) + "программный OpenGL системы — версии " +
                               (version ? version : "?") + ", а окну нужна 3.0");
    return std::unique_ptr<SoftwareGlContext>(std::move(context));
}
