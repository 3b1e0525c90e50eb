// Tests of the descriptor owner: each descriptor closed once, by its last owner.
#include "support/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <limits>
#include <system_error>
#include <utility>

namespace qv {
namespace {

bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceByItsLastOwner) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        UniqueFd first(fd);
        UniqueFd second(std::move(first));
        // The moved-from owner's state is what this test checks.
        EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move)
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), fd);
        EXPECT_TRUE(IsOpenDescriptor(fd));
    }
    EXPECT_FALSE(IsOpenDescriptor(fd));
}

TEST(UniqueFd, ResetClosesTheOldAndReleaseKeepsItOpen) {
    const int a = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int b = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    UniqueFd owner(a);
    owner.Reset(b);
    EXPECT_FALSE(IsOpenDescriptor(a));
    const int released = owner.Release();
    EXPECT_EQ(released, b);
    EXPECT_FALSE(owner.IsOpen());
    EXPECT_TRUE(IsOpenDescriptor(b));
    close(b);
}

TEST(UniqueFd, CloseReportsWhatTheSystemSaidAndOwnsNoneAfterwards) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    UniqueFd owner(fd);
    EXPECT_FALSE(owner.Close());
    EXPECT_FALSE(owner.IsOpen());
    EXPECT_FALSE(IsOpenDescriptor(fd));
    EXPECT_FALSE(owner.Close()) << "owning none, there is nothing to fail";
    // A number beyond any descriptor limit stands for a close the system refuses.
    UniqueFd stale(std::numeric_limits<int>::max());
    EXPECT_EQ(stale.Close(), std::errc::bad_file_descriptor);
    EXPECT_FALSE(stale.IsOpen());
}

}  // namespace
}  // namespace qv
