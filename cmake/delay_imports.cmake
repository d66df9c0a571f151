# Windows: the system DLLs the program and its libraries link are delay-loaded, all but kernel32,
# msvcrt and ws2_32 (whose import library holds data of its own, in6addr_any): the linker
# records each for loading on first use, and src/platform/dll_search_windows.cpp then loads it
# from the system folder by its full path. Windows looks for a DLL of the import table in the
# program's folder first unless it is one of its known DLLs, and Wine does so even for the
# imports of known DLLs (user32's version.dll, shlwapi's shcore.dll), before any code of the
# program runs; the three left bring no such imports along.
# For each, a delay-import library is made from MinGW's own import library (its functions; data
# cannot be delay-loaded) into a folder that the linker searches before MinGW's, for "-l<name>",
# and that find_library (pkg-config's link lines) looks into first.
set(QUARROW_DELAYED_DLLS advapi32 bcrypt comdlg32 crypt32 dnsapi gdi32 imm32 iphlpapi ole32 oleaut32 opengl32
                         shell32 shlwapi user32 winmm winspool)

set(delay_root ${CMAKE_BINARY_DIR}/delay-imports)
file(MAKE_DIRECTORY ${delay_root}/lib)
find_program(QUARROW_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
find_program(QUARROW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
foreach(dll ${QUARROW_DELAYED_DLLS})
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${dll}.a OUTPUT_VARIABLE system_lib
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${QUARROW_NM} -g --defined-only ${system_lib} OUTPUT_VARIABLE symbols
                    COMMAND_ERROR_IS_FATAL ANY)
    # A function has a jump thunk under its own name (T); data has only its __imp_ pointer.
    string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" thunks "${symbols}")
    list(TRANSFORM thunks REPLACE "^[0-9a-f]+ T " "")
    list(JOIN thunks "\n" exports)
    file(WRITE ${delay_root}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
    execute_process(COMMAND ${QUARROW_DLLTOOL} --input-def ${delay_root}/${dll}.def --dllname ${dll}.dll
                            --output-delaylib ${delay_root}/lib/lib${dll}.a
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
link_directories(BEFORE ${delay_root}/lib)
list(PREPEND CMAKE_FIND_ROOT_PATH ${delay_root})
