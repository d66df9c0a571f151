// libarchive converts entry names through the locale's character set, so the tests run with
// the UTF-8 character type that the program's main sets.
#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
