// The mail tests' entry: the program's process-wide set-up, then every test, then what the
// program's own end does: the wait for the job threads still running and the libraries' clean-up.
#include "mail/mail.hpp"
#include "support/tls_test_server.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    init_mail_libraries();
    trust_test_ca();
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    wait_for_job_threads();
    clean_up_mail_libraries();
    return code;
}
