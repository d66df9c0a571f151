// The entry of the test programs whose tests start jobs: every test, then, as the program's own
// end does, the wait for the job threads still running (a test has read its job's last event while
// the thread still lets go of its connections), so the process ends with none left behind.
#include "settings/settings.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    wait_for_job_threads();
    return code;
}
