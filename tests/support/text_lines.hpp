#pragma once
// A program's output or a log file as its lines, without their line feeds.

#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto feed = text.find('\n');
        lines.emplace_back(text.substr(0, feed));
        text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    }
    return lines;
}
