# Dear ImGui built from Debian's source package, which scripts/setup.d/imgui.sh unpacks into
# third_party/. Debian's prebuilt library uses 16-bit characters; every file that includes imgui.h
# must agree on the character size, so the definitions below are PUBLIC.
file(GLOB imgui_candidates LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/third_party/imgui-*)
set(imgui_dir "")
foreach(candidate ${imgui_candidates})
    if(EXISTS ${candidate}/imgui.cpp)
        set(imgui_dir ${candidate})
    endif()
endforeach()
if(NOT imgui_dir)
    message(FATAL_ERROR "Dear ImGui source not found in third_party/: run scripts/setup.sh")
endif()

pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3)
find_package(OpenGL REQUIRED)
find_package(Freetype REQUIRED)

add_library(imgui STATIC
    ${imgui_dir}/imgui.cpp
    ${imgui_dir}/imgui_draw.cpp
    ${imgui_dir}/imgui_tables.cpp
    ${imgui_dir}/imgui_widgets.cpp
    ${imgui_dir}/backends/imgui_impl_glfw.cpp
    ${imgui_dir}/backends/imgui_impl_opengl3.cpp
    ${imgui_dir}/misc/cpp/imgui_stdlib.cpp
    ${imgui_dir}/misc/freetype/imgui_freetype.cpp
    ${PROJECT_SOURCE_DIR}/src/ui/imgui_item_hooks.cpp)
# SYSTEM: imgui's headers are not held to our warning flags in the files that include them.
target_include_directories(imgui SYSTEM PUBLIC ${imgui_dir} ${imgui_dir}/backends ${imgui_dir}/misc/cpp
                           ${imgui_dir}/misc/freetype)
# The item hooks let the frame tests find widgets by label; they stay off unless a test turns them on.
target_compile_definitions(imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE IMGUI_ENABLE_TEST_ENGINE)
target_include_directories(imgui PRIVATE ${PROJECT_SOURCE_DIR}/src)
# Third-party code: its warnings are upstream's business, not ours.
target_compile_options(imgui PRIVATE -w)
if(QUARROW_SANITIZE)
    # imgui 1.86's OpenGL loader stores its 54th function pointer through a 53-element array that
    # shares a union with room for all 54: out of the array's bounds, inside the union's storage.
    target_compile_options(imgui PRIVATE -fno-sanitize=bounds)
endif()
target_link_libraries(imgui PUBLIC PkgConfig::GLFW3 OpenGL::GL Freetype::Freetype ${CMAKE_DL_LIBS})
if(WIN32)
    # The clipboard is the window shell's (GLFW's, UTF-8 to UTF-16 and back); without a window, as
    # in the frame tests, imgui keeps its own, as on Linux, and the system's is left alone.
    target_compile_definitions(imgui PUBLIC IMGUI_DISABLE_WIN32_DEFAULT_CLIPBOARD_FUNCTIONS)
    # imgui tells the system's input method where the text cursor is.
    target_link_libraries(imgui PUBLIC imm32)
endif()
