#pragma once
// Our own thin layer over the operating system: paths as UTF-8 text, whole-file I/O,
// environment, the running executable, child processes and the modal error box.
// Everything above this folder is OS-neutral; one source file per OS implements it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


// Paths become text (and back) only here; on Windows path::string() is not UTF-8.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(std::string_view text);

// Full path of the running executable, if the OS tells it.
std::optional<std::filesystem::path> executable_path();
// Current working folder, if it can be determined.
std::optional<std::filesystem::path> current_dir();

// The operating system's own text for an errno value.
std::string os_error_text(int error_number);

// Windows refuses to replace, and sometimes to read, a file that another program has open: a
// second run of ours filing the same statement, a virus scanner or the search indexer looking at a
// file just written. Such refusals are tried again with growing pauses for this long in all (2 s
// unless a test sets less) before the system's error is returned; any other error is returned at
// once. Linux never refuses for that reason, and there the setting changes nothing.
std::chrono::milliseconds file_sharing_patience();
void set_file_sharing_patience(std::chrono::milliseconds patience);

// Reads the whole file; on Windows a file another program holds open without letting others
// read is waited for (file_sharing_patience).
[[nodiscard]] std::expected<std::string, std::string> read_file_whole(const std::filesystem::path& path);

enum class FileAccess { Default, OwnerOnly };

// Creates or truncates the file and writes all bytes. The error text is the OS's own.
[[nodiscard]] std::expected<void, std::string> write_file_whole(const std::filesystem::path& path,
                                                                std::string_view bytes,
                                                                FileAccess access = FileAccess::Default);

// Writes a temporary file beside the target and renames it over the target, so a crash or a
// full disk mid-write leaves the old file intact. OwnerOnly creates it readable by its owner alone.
// The temporary is named "<target name>.tmp-<process id>-<decimal number>", the target name cut
// short only where the whole would pass the file system's limit of 255 bytes. On Windows a rename
// refused because another program has the target or the temporary open is tried again
// (file_sharing_patience); when it still fails, the temporary is removed.
[[nodiscard]] std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                                       std::string_view bytes,
                                                                       FileAccess access = FileAccess::Default);

// Creates a new file (never over one that exists) and writes all bytes. OwnerOnly creates it
// readable by its owner alone, so the bytes are never open to others; a failed write removes it.
[[nodiscard]] std::expected<void, std::string> create_file_whole(const std::filesystem::path& path,
                                                                 std::string_view bytes,
                                                                 FileAccess access = FileAccess::Default);

// Whether OwnerOnly files in the folder really keep other users out: nothing when they do (or
// when the system does not say), else why not, as the folder's file system keeps no access
// rights (FAT32, exFAT, some network shares).
[[nodiscard]] std::expected<void, std::string> owner_only_protection_in(const std::filesystem::path& folder);

// Appends bytes at the current end of the file, creating it when missing. Never throws.
[[nodiscard]] bool append_to_file(const std::filesystem::path& path, std::string_view bytes);

// The value of an environment variable when present (possibly empty); nullopt when absent.
std::optional<std::string> env_var(const char* name);

// Starts a program with an argument vector (never through a shell) and does not wait for it.
[[nodiscard]] std::expected<void, std::string> start_detached(const std::vector<std::string>& argv);
// Starts a program with an argument vector, waits for it and returns its standard output and exit code.
struct ProcessResult {
    int exit_code = -1;
    std::string output;
};
[[nodiscard]] std::expected<ProcessResult, std::string> run_and_capture(const std::vector<std::string>& argv);

// Modal error message box; returns once the user has closed it. Without a display it shows nothing.
void show_error_box(std::string_view title, std::string_view message);

// The process's command line as UTF-8 texts, the program first (on Windows taken from the wide
// command line, whatever argv holds).
std::vector<std::string> command_line_arguments(int argc, char** argv);
// Process-wide set-up of the system side, done first in main: the character type, broken pipes
// as errors, binary standard streams on Windows, the socket library.
void prepare_process();
// Undoes prepare_process's set-up (the socket library); main calls it last, once no thread is left
// that uses sockets.
void clean_up_process();

// Names written into the start-up banner: the OS and processor this build is for.
std::string_view os_name();
std::string_view arch_name();

