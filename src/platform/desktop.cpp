// What the desktop facilities of every system share.
#include "platform/desktop.hpp"

#include <algorithm>

bool is_web_address(std::string_view url) {
    // The scheme compared without regard to ASCII case, as schemes are.
    auto has_scheme = [&](std::string_view scheme) {
        return url.size() >= scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), url.begin(), [](char expected, char actual) {
                   return expected == (actual >= 'A' && actual <= 'Z' ? static_cast<char>(actual - 'A' + 'a') : actual);
               });
    };
    return has_scheme("http://") || has_scheme("https://");
}
