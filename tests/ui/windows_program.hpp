#pragma once
// The built program started as a Windows program starts another: in a folder of its own, with
// this process's environment, and ended if the test leaves it running.

#include "platform/platform.hpp"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Software GL under Wine on a busy CI machine is slow to start.
inline constexpr auto kStartLimit = 90s;

// The program in a folder of its own; ended if the test leaves it running.
class Program {
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (!m_process.hProcess) return;
        TerminateProcess(m_process.hProcess, 1);
        WaitForSingleObject(m_process.hProcess, 10'000);
        close();
    }
    // Copies the program into the folder and starts it there, so no settings file of the current
    // folder is copied in; the environment is this process's. The program is the build's, or the
    // one QUARROW_PROGRAM names (the package's), with any DLL that lies beside it (the package
    // check's stand-ins for system DLLs).
    bool start(const fs::path& folder) {
        auto binary = folder / "quarrow.exe";
        const fs::path source = utf8_to_path(env_var("QUARROW_PROGRAM").value_or(QUARROW_BINARY));
        std::error_code ec;
        fs::copy_file(source, binary, ec);
        if (ec) return false;
        for (const auto& entry : fs::directory_iterator(source.parent_path(), ec))
            if (entry.path().extension() == ".dll" && !fs::copy_file(entry.path(), folder / entry.path().filename(), ec))
                return false;
        if (ec) return false;
        std::wstring line = L"\"" + binary.native() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        return CreateProcessW(binary.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                              &startup, &m_process) != 0;
    }
    // The exit code once the program has ended within the limit.
    std::optional<DWORD> wait_exit(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process.hProcess, &code);
        close();
        return code;
    }

private:
    void close() {
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
        m_process = {};
    }
    PROCESS_INFORMATION m_process{};
};

// Sets an environment variable of this process (and so of the program) for one test.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const wchar_t* value) : m_name(name) {
        wchar_t old[4096];
        DWORD length = GetEnvironmentVariableW(name, old, 4096);
        if (length > 0 && length < 4096) m_old = std::wstring(old, length);
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedEnv() { SetEnvironmentVariableW(m_name, m_old ? m_old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const wchar_t* m_name;
    std::optional<std::wstring> m_old;
};

