#include "ui/ui.hpp"

std::expected<void, std::string> run_window(bool) {
    return std::unexpected(std::string("окно в этой сборке ещё не доступно"));
}
