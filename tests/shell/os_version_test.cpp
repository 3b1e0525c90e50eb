// Tests of the version query.
#include "shell/os_version.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Checks that the major version is the number a release text begins with, and 0 when there is none
// or it is too large, such as 99999999999, then asks the running system.
TEST(MajorVersionOf, ReadsTheLeadingNumberOfTheRelease) {
    struct Row {
        const char* release;
        int major;
    };
    const Row rows[] = {
        {"6.1.0-18-amd64", 6}, {"3.10.0-1160.el7.x86_64", 3}, {"10.2", 10}, {"4", 4}, {"", 0},
        {"linux-6.1", 0},      {"99999999999.1", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.release);
        EXPECT_EQ(MajorVersionOf(row.release), row.major);
    }
    EXPECT_GE(OperatingSystemMajorVersion(), 4);
}

}  // namespace
}  // namespace qv::test
