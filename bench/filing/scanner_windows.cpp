// A stand-in for an on-access virus scanner, for bench/filing/concurrent_soak.py --scanner: it
// watches a folder tree and opens every file that appears or changes, reads it and keeps it open
// for a while. It shares the file for everything, as scanners and the search indexer do, or, with
// "strict", for reading only. Windows refuses to rename over a file that is open at all until the
// scanner lets go; a strict scanner also keeps others from renaming, deleting or writing it.
//   scanner.exe <folder> <hold milliseconds> <ready file> [strict]
// Runs until a file named "stop-scanner" appears in the folder; writes the ready file once it
// watches, and prints how many files it held.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && !(argc == 5 && std::wcscmp(argv[4], L"strict") == 0)) {
        std::fwprintf(stderr, L"usage: scanner <folder> <hold milliseconds> <ready file> [strict]\n");
        return 2;
    }
    const DWORD sharing = argc == 5 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const fs::path folder = argv[1];
    const auto hold = std::chrono::milliseconds(std::wcstol(argv[2], nullptr, 10));
    struct Held {
        HANDLE handle;
        std::chrono::steady_clock::time_point until;
    };
    std::map<fs::path, std::pair<fs::file_time_type, std::uintmax_t>> seen;
    std::vector<Held> held;
    unsigned long files_held = 0;
    bool ready = false;
    while (!fs::exists(folder / "stop-scanner")) {
        std::error_code error;
        for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            std::error_code entry_error;
            if (!entry->is_regular_file(entry_error)) continue;
            const auto stamp = std::make_pair(entry->last_write_time(entry_error), entry->file_size(entry_error));
            if (entry_error) continue;
            auto& last = seen[entry->path()];
            if (last == stamp) continue;
            last = stamp;
            HANDLE handle = CreateFileW(entry->path().c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE) continue;
            char buffer[64 * 1024];
            DWORD got = 0;
            while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            }
            held.push_back({handle, std::chrono::steady_clock::now() + hold});
            ++files_held;
        }
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(held, [&](const Held& file) {
            if (file.until > now) return false;
            CloseHandle(file.handle);
            return true;
        });
        if (!ready) {
            CloseHandle(CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            ready = true;
        }
        Sleep(1);
    }
    for (const auto& file : held) CloseHandle(file.handle);
    std::printf("scanner: held %lu files for %lld ms each\n", files_held, static_cast<long long>(hold.count()));
    return 0;
}
