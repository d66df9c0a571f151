#pragma once
// Checks an error text against the expected one, or only its beginning when the expected text
// ends with "…" (for causes worded by a library or the system).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

inline void expect_text(std::string_view actual, std::string_view expected) {
    constexpr std::string_view kAnyCause = "…";
    if (expected.ends_with(kAnyCause)) {
        expected.remove_suffix(kAnyCause.size());
        EXPECT_TRUE(actual.starts_with(expected)) << actual;
        EXPECT_GT(actual.size(), expected.size()) << "no cause after: " << actual;
    } else {
        EXPECT_EQ(actual, expected);
    }
}
