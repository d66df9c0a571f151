// The tests' system helpers on Windows.
#include "support/test_env.hpp"

#include <cstdlib>
#include <vector>
#include <windows.h>
#include <aclapi.h>

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

} // namespace

void set_test_env(const char* name, const std::string& value) {
    // The program reads the process environment, OpenSSL the C runtime's copy (which cannot hold
    // an empty value); both are set.
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    if (!value.empty()) _wputenv_s(wide(name).c_str(), wide(value).c_str());
}

void unset_test_env(const char* name) {
    _wputenv_s(wide(name).c_str(), L"");
    SetEnvironmentVariableW(wide(name).c_str(), nullptr);
}

unsigned long test_process_id() { return GetCurrentProcessId(); }

bool is_owner_only(const std::filesystem::path& file) {
    // Every entry that allows access names the current user or the system itself (as root has
    // every file on Linux); one names the user. Wine keeps a file's list as its Unix mode and
    // shows mode 0600 as those two entries.
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    const PSID user_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    unsigned char system_sid[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system_sid;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size);

    bool user_allowed = false;
    bool others_allowed = false;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const PSID sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
        if (EqualSid(sid, user_sid)) user_allowed = true;
        else if (!EqualSid(sid, system_sid)) others_allowed = true;
    }
    LocalFree(descriptor);
    // No list at all lets everyone in.
    return acl && user_allowed && !others_allowed;
}

void make_readable_by_all(const std::filesystem::path& file) {
    // An empty, unprotected list lets the folder's inherited entries apply again.
    ACL empty{};
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          &empty, nullptr);
}

std::string missing_file_text() {
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = buffer ? buffer : L"";
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}
