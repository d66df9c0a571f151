/* A stand-in for a system DLL, for the package check (check-planted-dlls.sh): a process that
   loads it leaves a file named after it in the folder that QUARROW_PLANTED_MARKS names (else
   beside it), holding the path of the program that loaded it. It exports nothing. */
#include <windows.h>
#include <wchar.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t own[MAX_PATH], mark[2 * MAX_PATH], program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(self, own, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    const wchar_t *name = wcsrchr(own, L'\\');
    name = name ? name + 1 : own;
    const DWORD folder = GetEnvironmentVariableW(L"QUARROW_PLANTED_MARKS", mark, MAX_PATH);
    if (folder == 0 || folder >= MAX_PATH)
        swprintf(mark, 2 * MAX_PATH, L"%ls.loaded", own);
    else
        swprintf(mark + folder, 2 * MAX_PATH - folder, L"\\%ls", name);
    HANDLE file = CreateFileW(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return TRUE;
    char text[4 * MAX_PATH];
    const DWORD program_length = GetModuleFileNameW(NULL, program, MAX_PATH);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, program, (int)program_length, text, sizeof text, NULL, NULL);
    DWORD written = 0;
    if (bytes > 0) WriteFile(file, text, (DWORD)bytes, &written, NULL);
    CloseHandle(file);
    return TRUE;
}
