// Tests of the platform layer: the single-instance lock, the version test and where the stores
// live.
#include "shell/platform.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/kit/temp_dir.h"

namespace qv::test {
namespace {

// Checks the platform layer in three parts: one holder at a time for the instance lock, the
// leading number of a release text, and the directory that holds the stores. The lock tests set
// several objects, and once a second process, against each other on one path. The directory tests
// build a small installation and pass its writability as an argument. Temporary directories keep
// all files away from a real installation.
TEST(InstanceLock, RefusesASecondHolderUntilTheFirstLetsGo) {
    TempDir dir;
    const std::string path = dir / "quorvane.lock";
    InstanceLock first;
    ASSERT_TRUE(first.Acquire(path));

    InstanceLock second;
    EXPECT_FALSE(second.Acquire(path));
    EXPECT_FALSE(second.Held());

    // Only the first holder lets go; the second object, refused before, must then succeed without
    // being built anew.
    first.Release();
    EXPECT_TRUE(second.Acquire(path));
}

TEST(InstanceLock, IsReleasedWhenItsHolderDiesWithoutCleaningUp) {
    TempDir dir;
    const std::string path = dir / "quorvane.lock";
    // The child reports through this pipe, so the parent does not try the lock before it is held.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock held;
        // The result travels as a letter, because a failed assertion in the child would not reach
        // the parent's test.
        const char ok = held.Acquire(path) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    // Without this the parent would itself keep the pipe open, and its read would hang if the
    // child died before writing.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');

    InstanceLock next;
    EXPECT_FALSE(next.Acquire(path));
    kill(child, SIGKILL);
    // The signal alone does not show that the child has ended; after the wait its files are
    // closed.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(next.Acquire(path));
}

TEST(MajorVersionOf, ReadsTheLeadingNumberOfTheRelease) {
    struct Row {
        const char* release;
        int major;
    };
    const Row rows[] = {
        {"6.1.0-18-amd64", 6}, {"3.10.0-1160.el7.x86_64", 3}, {"10.2", 10}, {"4", 4}, {"", 0},
        {"linux-6.1", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.release);
        EXPECT_EQ(MajorVersionOf(row.release), row.major);
    }
    EXPECT_GE(OperatingSystemMajorVersion(), 4);
}

// An installed layout: prefix/bin holds the program, prefix/share/quorvane/www the sample site.
class ApplicationDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirectories(prefix_ / "bin");
        WriteFile(prefix_ / "share/quorvane/www/index.html", "sample index");
        WriteFile(prefix_ / "share/quorvane/www/addguest.html", "sample form");
    }
    std::string Bin() const { return prefix_ / "bin"; }
    // Left uncreated, so the first test can check that a writable program directory never brings
    // it into being.
    std::string User() const { return home_ / "quorvane"; }

    TempDir prefix_;
    TempDir home_;
};

TEST_F(ApplicationDirectoryTest, AWritableProgramDirectoryKeepsEverythingBesideTheProgram) {
    EXPECT_EQ(ResolveApplicationDirectory(Bin(), true, User()), Bin());
    EXPECT_FALSE(std::filesystem::exists(User()));
}

TEST_F(ApplicationDirectoryTest, ASystemWideInstallUsesTheUserDirectoryWithTheSampleSite) {
    EXPECT_EQ(ResolveApplicationDirectory(Bin(), false, User()), User());
    EXPECT_EQ(ReadFile(User() + "/index.html"), "sample index");
    EXPECT_EQ(ReadFile(User() + "/addguest.html"), "sample form");

    // The owner's own pages are never overwritten.
    WriteFile(User() + "/index.html", "my page");
    // Resolving again over a directory in use stands for the next start of the program.
    ResolveApplicationDirectory(Bin(), false, User());
    EXPECT_EQ(ReadFile(User() + "/index.html"), "my page");

    // Once the program has run there, a page the owner removed stays removed.
    WriteFile(User() + "/Quorvane.ini", "[Quorvane Options]\r\n");
    std::filesystem::remove(User() + "/addguest.html");
    ResolveApplicationDirectory(Bin(), false, User());
    EXPECT_FALSE(std::filesystem::exists(User() + "/addguest.html"));
}

}  // namespace
}  // namespace qv::test
