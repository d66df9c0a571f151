// The window shell of a build without the window: every start reports that it is missing, and
// the entry logs that and shows its error box as for any window that cannot open.
#include "ui/ui.hpp"

std::expected<void, std::string> run_window(bool) {
    return std::unexpected(std::string("окно в этой сборке недоступно; используйте --mail-collect, "
                                       "--mail-probe или --cli"));
}
