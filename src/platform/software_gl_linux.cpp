// Software rendering on Linux: Mesa's llvmpipe, chosen by Mesa's own variable, which it reads
// when the display's driver is loaded; the window library loads it anew after it starts.
#include "platform/software_gl.hpp"

#include <cstdlib>

std::string_view software_rendering_setting() { return "LIBGL_ALWAYS_SOFTWARE=1"; }

bool prepare_software_rendering() {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    return true;
}

std::expected<std::unique_ptr<SoftwareGlContext>, std::string> make_software_gl_context(void*) {
    return std::unexpected(std::string("контекст OpenGL создаёт библиотека окна"));
}
