// The mail tests' entry: the program's process-wide set-up, then every test.
#include "mail/mail.hpp"
#include "support/tls_test_server.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    init_mail_libraries();
    trust_test_ca();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
