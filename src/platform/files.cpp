// What the file facilities of every system share.
#include "platform/platform.hpp"

std::optional<std::filesystem::path> current_dir() {
    std::error_code ec;
    auto path = std::filesystem::current_path(ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}
