// Writes the arguments it was started with, each followed by a NUL byte, so that a test sees
// exactly what reached the program.
#include "platform/platform.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    prepare_process();
    const auto args = command_line_arguments(argc, argv);
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::fwrite(args[i].data(), 1, args[i].size(), stdout);
        std::fputc('\0', stdout);
    }
    return 0;
}
