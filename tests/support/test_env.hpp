#pragma once
// What tests need of the operating system beyond the program's platform layer: setting the
// environment, the process id, whether a file is readable by its owner alone, and the system's
// wording of common errors.

#include <filesystem>
#include <random>
#include <string>

void set_test_env(const char* name, const std::string& value);
void unset_test_env(const char* name);
unsigned long test_process_id();
// Tells this test process from every other, also from an earlier run's and from those of the
// other system's suite that share the test services (Wine hands out small process ids again and
// again): the process id and a random number.
inline const std::string& test_process_tag() {
    static const std::string tag =
        std::to_string(test_process_id()) + "-" + std::to_string(std::random_device{}() % 1000000);
    return tag;
}
// Whether only the current user may open the file (mode 0600; on Windows an access list that
// lets in the user and no one but the system itself).
bool is_owner_only(const std::filesystem::path& file);
// Opens the file to everyone who may read its folder (mode 0644; on Windows inherited access).
void make_readable_by_all(const std::filesystem::path& file);
// The system's text for opening a file that does not exist.
std::string missing_file_text();
