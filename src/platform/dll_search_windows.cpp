// Where the program's DLLs come from. Windows looks for a DLL named without a folder in the
// program's own folder first, and quarrow.exe is often started from a Downloads folder that
// anything a web page saved shares with it. So:
// - before any other code of the process runs, the search of every load by bare name (the
//   window library's, the charset converter's, the system's own) is limited to the system
//   folder. Windows 7 without its update KB2533623 lacks SetDefaultDllDirectories; there only
//   the current folder leaves the search.
// - the program imports only Windows' known DLLs, which the system always takes from its own
//   folder; every other system DLL it links is delay-loaded (cmake/delay_imports.cmake) and
//   loaded here by its full path in the system folder, on every Windows version.
// This file is compiled into the program itself, not into a library, so that nothing has to
// call it: the loader runs the TLS callback below before the C runtime's own callbacks, the
// libraries' constructors and main.
#include <windows.h>
#include <delayimp.h>

#include <cstring>

namespace {

void limit_dll_search() {
    using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);
    const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (!set_default || !set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

void NTAPI on_process_attach(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH) limit_dll_search();
}

// Asked by the delay-load helper before it loads a DLL: the system folder's copy, by its full
// path. Its own imports are then looked up from that folder too.
FARPROC WINAPI load_from_system_folder(unsigned notice, PDelayLoadInfo info) {
    if (notice != dliNotePreLoadLibrary) return nullptr;
    wchar_t path[MAX_PATH + 32];
    const UINT folder = GetSystemDirectoryW(path, MAX_PATH);
    const std::size_t name = std::strlen(info->szDll);
    if (folder == 0 || folder >= MAX_PATH || name > 30) return nullptr;
    path[folder] = L'\\';
    for (std::size_t i = 0; i <= name; ++i) path[folder + 1 + i] = static_cast<unsigned char>(info->szDll[i]);
    return reinterpret_cast<FARPROC>(
        reinterpret_cast<void*>(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)));
}

} // namespace

// The C runtime's delay-load helper reads this hook (declared in delayimp.h).
PfnDliHook __pfnDliNotifyHook2 = load_from_system_folder;
// TLS callbacks run in the order of their sections' names; the C runtime's own start at .CRT$XLC.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK quarrow_limit_dll_search =
    on_process_attach;
