#include "platform/fontconfig_lookup.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Fonts, FontconfigSubstitutesNoOtherFamily) {
    FontLookup lookup;
    EXPECT_TRUE(lookup.find("DejaVu Sans").has_value());
    EXPECT_EQ(lookup.find("Нет Такого Шрифта"), std::nullopt);
}

} // namespace
