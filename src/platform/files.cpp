// What the file facilities of every system share.
#include "platform/platform.hpp"

#include <atomic>

namespace {
std::atomic<std::chrono::milliseconds::rep> g_sharing_patience{2000};
} // namespace

std::chrono::milliseconds file_sharing_patience() { return std::chrono::milliseconds(g_sharing_patience.load()); }

void set_file_sharing_patience(std::chrono::milliseconds patience) { g_sharing_patience.store(patience.count()); }

std::optional<std::filesystem::path> current_dir() {
    std::error_code ec;
    auto path = std::filesystem::current_path(ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}
