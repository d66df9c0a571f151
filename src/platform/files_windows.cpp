// Files, folders, environment and the executable's path on Windows. Paths and texts are UTF-8
// inside the program and UTF-16 at the system's calls; error texts are the system's own.
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
// windows.h first: the other system headers need its types.
#include <windows.h>
#include <aclapi.h>

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) CloseHandle(m_handle);
    }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    // Closes now so the caller sees a failure of the close.
    bool release_and_close() {
        bool closed = CloseHandle(m_handle) != 0;
        m_handle = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE m_handle;
};

std::string last_error_text() { return windows_error_text(GetLastError()); }

// The error of the call that just failed, never "success" (which a failed call does not leave).
DWORD last_error() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

// Refusals that last only while another program has the file open: a rename over a file that is
// open (access denied), an open without the sharing that the other handle allows (sharing
// violation), a range that another handle has locked (lock violation).
bool is_sharing_refusal(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Calls attempt, which returns ERROR_SUCCESS or the system's error code, until it succeeds, fails
// in a way that retryable does not accept, or file_sharing_patience() has passed; returns the
// last result. The pauses grow from 1 ms to 100 ms: a run of ours that compares or writes the file
// lets go within milliseconds, a virus scanner within a second or so.
template <class Attempt, class Retryable> DWORD with_sharing_patience(Attempt attempt, Retryable retryable) {
    using std::chrono::milliseconds;
    constexpr milliseconds kLongestPause{100};
    const auto deadline = std::chrono::steady_clock::now() + file_sharing_patience();
    milliseconds pause{1};
    for (;;) {
        const DWORD error = attempt();
        if (error == ERROR_SUCCESS || !retryable(error)) return error;
        const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= milliseconds::zero()) return error;
        Sleep(static_cast<DWORD>(std::min(pause, left).count()));
        pause = std::min(pause * 2, kLongestPause);
    }
}

// Whether a refused rename over the path can be a sharing refusal: a folder or a read-only file
// in the target's place is refused the same way, for good, and is not waited for.
bool is_replaceable_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

std::expected<void, std::string> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error_text());
        bytes.remove_prefix(written);
    }
    return {};
}

// An access list that lets the current user alone in, like mode 0600 (the bytes of an ACL).
std::expected<std::vector<unsigned char>, std::string> owner_only_acl() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::unexpected(last_error_text());
    Handle token_handle(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        return std::unexpected(last_error_text());
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    std::vector<unsigned char> acl_bytes(acl_size);
    auto* acl = reinterpret_cast<PACL>(acl_bytes.data());
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid))
        return std::unexpected(last_error_text());
    return acl_bytes;
}

// Replaces the open file's access list by the owner-only one, protected from the folder's.
std::expected<void, std::string> restrict_to_owner(HANDLE file) {
    auto acl = owner_only_acl();
    if (!acl) return std::unexpected(acl.error());
    const DWORD rc = SetSecurityInfo(file, SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, reinterpret_cast<PACL>(acl->data()), nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(windows_error_text(rc));
    return {};
}

DWORD write_access(FileAccess access) { return GENERIC_WRITE | (access == FileAccess::OwnerOnly ? WRITE_DAC : 0); }

} // namespace

std::string path_to_utf8(const std::filesystem::path& path) { return wide_to_utf8(path.native()); }
std::filesystem::path utf8_to_path(std::string_view text) { return std::filesystem::path(utf8_to_wide(text)); }

std::optional<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        // Cut short: the path is longer than the buffer.
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::string os_error_text(int error_number) {
    char buffer[256] = {};
    if (strerror_s(buffer, sizeof buffer, error_number) != 0) return "error " + std::to_string(error_number);
    return buffer;
}

std::expected<std::string, std::string> read_file_whole(const std::filesystem::path& path) {
    std::string bytes;
    // Read again from the start after a refusal: a program that opened the file without letting
    // others read it (or locked a part of it) is waited for.
    const DWORD error = with_sharing_patience(
        [&]() -> DWORD {
            bytes.clear();
            Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file.valid()) return last_error();
            LARGE_INTEGER size{};
            if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
                bytes.reserve(static_cast<std::size_t>(size.QuadPart));
            char buffer[64 * 1024];
            for (;;) {
                DWORD got = 0;
                if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return last_error();
                if (got == 0) return ERROR_SUCCESS;
                bytes.append(buffer, got);
            }
        },
        [](DWORD refusal) { return refusal == ERROR_SHARING_VIOLATION || refusal == ERROR_LOCK_VIOLATION; });
    if (error != ERROR_SUCCESS) return std::unexpected(windows_error_text(error));
    return bytes;
}

std::expected<void, std::string> write_file_whole(const std::filesystem::path& path, std::string_view bytes,
                                                  FileAccess access) {
    Handle file(CreateFileW(path.c_str(), write_access(access), FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_error_text());
    if (access == FileAccess::OwnerOnly)
        if (auto restricted = restrict_to_owner(file.get()); !restricted) return restricted;
    if (auto written = write_all(file.get(), bytes); !written) return written;
    if (!file.release_and_close()) return std::unexpected(last_error_text());
    return {};
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view bytes, FileAccess access) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::wstring suffix = L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(random() % 1000000000u);
    // The temporary is named after the target, cut (never inside a character) to stay within 255
    // bytes of UTF-8: the limit of file systems that keep names in UTF-8 (a Samba share, a Linux
    // folder under Wine), which also keeps it within the 255 UTF-16 units of Windows' own.
    constexpr std::size_t kNameMax = 255;
    std::wstring name = path.filename().native();
    std::size_t keep = 0;
    for (std::size_t utf8_size = suffix.size(); keep < name.size();) {
        const wchar_t unit = name[keep];
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && keep + 1 < name.size();
        utf8_size += pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (utf8_size > kNameMax) break;
        keep += pair ? 2 : 1;
    }
    name.resize(keep);
    const auto temporary = path.parent_path() / (name + suffix);
    // The temporary is new: an owner-only one gets its list as it is created, and the rename
    // keeps it.
    if (auto created = create_file_whole(temporary, bytes, access); !created) return created;
    // Unlike Linux, Windows refuses to rename over a file that another program has open, even one
    // that lets others delete it (another run of ours comparing the same statement, the search
    // indexer), and to rename the temporary while a virus scanner looks at it: both are waited
    // for.
    const DWORD error = with_sharing_patience(
        [&]() -> DWORD {
            return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? ERROR_SUCCESS
                       : last_error();
        },
        [&](DWORD refusal) {
            return is_sharing_refusal(refusal) && (refusal != ERROR_ACCESS_DENIED || is_replaceable_file(path));
        });
    if (error == ERROR_SUCCESS) return {};
    with_sharing_patience([&]() -> DWORD { return DeleteFileW(temporary.c_str()) ? ERROR_SUCCESS : last_error(); },
                          is_sharing_refusal);
    return std::unexpected(windows_error_text(error));
}

std::expected<void, std::string> create_file_whole(const std::filesystem::path& path, std::string_view bytes,
                                                   FileAccess access) {
    // An owner-only file gets its list, protected from the folder's, as it is created.
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES owner_only{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
    if (access == FileAccess::OwnerOnly) {
        auto made = owner_only_acl();
        if (!made) return std::unexpected(made.error());
        acl = std::move(*made);
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE) ||
            !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return std::unexpected(last_error_text());
    }
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, access == FileAccess::OwnerOnly ? &owner_only : nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_error_text());
    auto fail = [&](std::string text) -> std::expected<void, std::string> {
        if (file.valid()) file.release_and_close();
        DeleteFileW(path.c_str());
        return std::unexpected(std::move(text));
    };
    if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
    if (!FlushFileBuffers(file.get())) return fail(last_error_text());
    if (!file.release_and_close()) return fail(last_error_text());
    return {};
}

std::expected<void, std::string> owner_only_protection_in(const std::filesystem::path& folder) {
    // Whether the file system of the folder's volume keeps access lists at all. Asked through a
    // handle of the folder itself, for the flags and the name alone: the volume's label would
    // have the system read the device. When the system does not say, nothing is claimed.
    Handle handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return {};
    DWORD flags = 0;
    wchar_t file_system[MAX_PATH + 1] = {};
    if (!GetVolumeInformationByHandleW(handle.get(), nullptr, 0, nullptr, nullptr, &flags, file_system, MAX_PATH + 1))
        return {};
    if (flags & FILE_PERSISTENT_ACLS) return {};
    return std::unexpected("файловая система " + wide_to_utf8(file_system) + " не хранит прав доступа");
}

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    // Append-only access puts every write at the end of the file, whoever else writes it; the
    // sharing lets other processes read, write and delete it meanwhile.
    Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    return write_all(file.get(), bytes).has_value();
}

std::optional<std::string> env_var(const char* name) {
    // The process environment itself, which (unlike the C runtime's copy) can hold empty values.
    const std::wstring wide_name = utf8_to_wide(name);
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);
    }
    // A value that is not valid Unicode has no UTF-8 form and counts as not set.
    return wide_to_utf8_strict(value);
}

std::string_view os_name() { return "windows"; }
std::string_view arch_name() { return "x86_64"; }
