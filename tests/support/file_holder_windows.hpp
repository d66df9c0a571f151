#pragma once
// Another program's handle of a file, as Windows keeps it: a run of ours or the search indexer
// reading it (every kind of sharing allowed), or a virus scanner or a spreadsheet that lets
// nobody else in (no sharing).

#include "platform/platform.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>

class FileHolder {
public:
    enum class Sharing { All, None };

    FileHolder(const std::filesystem::path& path, Sharing sharing)
        : m_handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               sharing == Sharing::All ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    ~FileHolder() {
        if (m_releaser.joinable()) m_releaser.join();
        release();
    }

    bool holding() const { return m_handle.load() != INVALID_HANDLE_VALUE; }

    void release() {
        HANDLE handle = m_handle.exchange(INVALID_HANDLE_VALUE);
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }

    // Lets go of the file after the delay, from a thread of its own.
    void release_after(std::chrono::milliseconds delay) {
        m_releaser = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            release();
        });
    }

    // Writes the bytes as the file's whole content through the handle, as a run that files the
    // same statement does.
    bool overwrite(std::string_view bytes) {
        const HANDLE handle = m_handle.load();
        DWORD written = 0;
        return SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == 0 &&
               WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size() && SetEndOfFile(handle) && FlushFileBuffers(handle);
    }

private:
    std::atomic<HANDLE> m_handle;
    std::thread m_releaser;
};

// A shorter wait for files that another program holds, for one test.
class SharingPatienceForTest {
public:
    explicit SharingPatienceForTest(std::chrono::milliseconds patience) : m_before(file_sharing_patience()) {
        set_file_sharing_patience(patience);
    }
    SharingPatienceForTest(const SharingPatienceForTest&) = delete;
    SharingPatienceForTest& operator=(const SharingPatienceForTest&) = delete;
    ~SharingPatienceForTest() { set_file_sharing_patience(m_before); }

private:
    std::chrono::milliseconds m_before;
};
