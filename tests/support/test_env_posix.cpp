// The tests' system helpers on POSIX systems.
#include "support/test_env.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

void set_test_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void unset_test_env(const char* name) { ::unsetenv(name); }
unsigned long test_process_id() { return static_cast<unsigned long>(::getpid()); }

bool is_owner_only(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && (info.st_mode & 0777) == 0600;
}

void make_readable_by_all(const std::filesystem::path& file) { ::chmod(file.c_str(), 0644); }

std::string missing_file_text() { return std::strerror(ENOENT); }
