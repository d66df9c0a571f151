#include "cli/cli.hpp"

#include <iostream>

int cli_main(const std::vector<std::string>&) {
    std::cerr << "ошибка: режим --cli в этой сборке ещё не доступен\n";
    return 1;
}
