// Child processes on Windows: CreateProcessW with a command line quoted from an argument vector
// by the rules the C runtime's parser undoes, never a shell. Also the process's own set-up and
// its command line.
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds a
// blank, a tab or a quote (or is empty), backslashes doubled only before a quote.
std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(*it);
    }
    quoted.push_back(L'"');
    return quoted;
}

std::wstring command_line(const std::vector<std::string>& args) {
    std::wstring line;
    for (const auto& arg : args) {
        if (!line.empty()) line.push_back(L' ');
        line += quote_argument(utf8_to_wide(arg));
    }
    return line;
}

std::string last_error_text() { return windows_error_text(GetLastError()); }

} // namespace

std::expected<void, std::string> start_detached(const std::vector<std::string>& args) {
    if (args.empty()) return std::unexpected(std::string("пустая команда"));
    std::wstring line = command_line(args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No application name: the first argument is looked up along PATH, as execvp does.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return std::unexpected(last_error_text());
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

std::expected<ProcessResult, std::string> run_and_capture(const std::vector<std::string>& args) {
    if (args.empty()) return std::unexpected(std::string("пустая команда"));
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::unexpected(last_error_text());
    // Only the child's end is inherited.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = command_line(args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process);
    const std::string start_error = started ? std::string() : last_error_text();
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        return std::unexpected(start_error);
    }
    CloseHandle(process.hThread);
    ProcessResult result;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) result.output.append(buffer, got);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    result.exit_code = static_cast<int>(code);
    return result;
}

std::vector<std::string> command_line_arguments(int, char**) {
    // The narrow argv of the C runtime is in the ANSI code page and loses Cyrillic outside it.
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 0; i < count; ++i) args.push_back(wide_to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}

void prepare_process() {
    // What the program writes is UTF-8 with bare line feeds; text mode would add carriage returns.
    // In the GUI subsystem these streams exist only where the parent handed them over.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    ensure_winsock();
}

void clean_up_process() { release_winsock(); }
