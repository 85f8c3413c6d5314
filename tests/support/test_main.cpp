// The main of every test program: runs the tests, unless the program was
// started again as a helper process of a test (see child_roles.h).
#include "tests/support/child_process.h"
#include "tests/support/child_roles.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    int status = 0;
    if (quenby::testing::RunAsInterruptHelper(argc, argv, &status)) return status;
    if (quenby::testing::RunAsChildRole(argc, argv, &status)) return status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
