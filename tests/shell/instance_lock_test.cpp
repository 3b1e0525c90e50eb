// Tests of the single-instance lock and where its file lies.
#include "shell/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/kit/temp_dir.h"
#include "tests/shell/scoped_env.h"

namespace qv::test {
namespace {

// Exercises the single-instance lock with several lock objects on one path, both inside one
// process and across a fork, and then the choice of its default path. The lock files lie in a
// temporary directory for each test, so a running program is not disturbed. A holder lets go by
// releasing, by taking another path or by dying.
TEST(InstanceLock, RefusesASecondHolderUntilTheFirstLetsGo) {
    TempDir dir;
    const std::string path = dir / "quorvane.lock";
    InstanceLock first;
    ASSERT_TRUE(first.Acquire(path));

    InstanceLock second;
    EXPECT_FALSE(second.Acquire(path));
    EXPECT_FALSE(second.Held());

    // The object refused above is used again, so a failed attempt must leave nothing behind that
    // blocks a later one.
    first.Release();
    EXPECT_TRUE(second.Acquire(path));
}

TEST(InstanceLock, IsReleasedWhenItsHolderDiesWithoutCleaningUp) {
    TempDir dir;
    const std::string path = dir / "quorvane.lock";
    // The pipe puts the two processes in order: the parent may try the lock only after the child
    // reports holding it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock held;
        const char ok = held.Acquire(path) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        // The child keeps the lock until it is killed. Should pause return, _exit keeps it from
        // running on into the rest of the tests.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking forever.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');

    InstanceLock next;
    EXPECT_FALSE(next.Acquire(path));
    kill(child, SIGKILL);
    // kill only sends the signal; waiting makes sure the child is gone, and its files closed,
    // before the next attempt.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(next.Acquire(path));
}

// Another user could plant a link in a shared folder such as /tmp; the lock never follows it.
TEST(InstanceLock, RefusesALockFileThatIsASymlink) {
    TempDir dir;
    WriteFile(dir / "target", "kept");
    std::filesystem::create_symlink(dir / "target", dir / "quorvane.lock");
    InstanceLock lock;
    EXPECT_FALSE(lock.Acquire(dir / "quorvane.lock"));
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(ReadFile(dir / "target"), "kept");
}

// A lock taken again by its own holder moves to the new file and lets the old one go.
TEST(InstanceLock, AcquiringAgainReleasesTheFileHeldBefore) {
    TempDir dir;
    InstanceLock lock;
    ASSERT_TRUE(lock.Acquire(dir / "first.lock"));
    ASSERT_TRUE(lock.Acquire(dir / "second.lock"));

    InstanceLock other;
    EXPECT_TRUE(other.Acquire(dir / "first.lock"));
    InstanceLock third;
    EXPECT_FALSE(third.Acquire(dir / "second.lock"));
}

TEST(DefaultInstanceLockPath, UsesTheRuntimeDirectoryOnlyWhenItIsAnAbsoluteDirectory) {
    TempDir dir;
    WriteFile(dir / "file", "");
    // The user id keeps users apart in the shared folder: id 1000 gives /tmp/quorvane-1000.lock.
    const std::string fallback = "/tmp/quorvane-" + std::to_string(getuid()) + ".lock";
    struct Row {
        const char* name;
        std::optional<std::string> runtime;
        std::string expected;
    };
    const Row rows[] = {
        {"a directory", dir.path(), dir / "quorvane.lock"},
        {"unset", std::nullopt, fallback},
        {"empty", std::string(), fallback},
        {"relative", std::string("."), fallback},
        {"missing", dir / "gone", fallback},
        {"a file", dir / "file", fallback},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedEnv runtime("XDG_RUNTIME_DIR", row.runtime);
        EXPECT_EQ(DefaultInstanceLockPath(), row.expected);
    }
}

}  // namespace
}  // namespace qv::test
