#pragma once
// OpenGL without hardware acceleration, for the window's second attempt. On Linux Mesa's software
// renderer is chosen through its environment variable, and the window library makes the context
// as on the first attempt. On Windows the window is made without a context, and the context comes
// from here, on a pixel format that the system draws without the graphics card; Windows' own
// such format offers only OpenGL 1.1, which is then the attempt's error.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

// The setting as the retry's log line names it.
std::string_view software_rendering_setting();

// Asks for software rendering before the window library starts. True when the window library
// then makes the context itself; false when the window must be made without one and the context
// comes from make_software_gl_context.
bool prepare_software_rendering();

class SoftwareGlContext {
public:
    virtual ~SoftwareGlContext() = default;
    virtual void swap_buffers() = 0;
};

// A current OpenGL 3.0 context on the window, whose system handle is given (HWND on Windows).
[[nodiscard]] std::expected<std::unique_ptr<SoftwareGlContext>, std::string>
make_software_gl_context(void* native_window);
