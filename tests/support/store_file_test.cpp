// Tests of the store writes: whole-file replacement and all-or-nothing appends.
#include "support/store_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Runs `write` in a child process whose files may grow to `limit` bytes at most, the way a full
// disk stops a write part-way, and returns what `write` returned there.
bool WithFileSizeLimit(rlim_t limit, const std::function<bool()>& write) {
    const pid_t child = fork();
    if (child == 0) {
        // The signal would end the child before the write can report its failure.
        signal(SIGXFSZ, SIG_IGN);
        rlimit cap{};
        getrlimit(RLIMIT_FSIZE, &cap);
        cap.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &cap);
        _exit(write() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ReplaceFileAtomically, CreatesAndReplacesWholeWithoutLeavingTheTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "counter.ini";
    const unsigned long writes = StoreWriteCount();

    ASSERT_TRUE(ReplaceFileAtomically(path, " 1 \r\n"));
    EXPECT_EQ(ReadFile(path), " 1 \r\n");
    ASSERT_TRUE(ReplaceFileAtomically(path, "-4 \r\n"));
    EXPECT_EQ(ReadFile(path), "-4 \r\n");

    EXPECT_FALSE(Exists(TemporaryPathFor(path)));
    EXPECT_EQ(TemporaryPathFor(path), path + ".new");
    EXPECT_EQ(StoreWriteCount(), writes + 2);
}

TEST(ReplaceFileAtomically, KeepsTheOldFileWhenTheDirectoryIsNotWritable) {
    if (geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
    TempDir dir;
    const std::string path = dir / "counter.ini";
    WriteFile(path, " 41 \r\n");
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    const unsigned long writes = StoreWriteCount();

    EXPECT_FALSE(ReplaceFileAtomically(path, " 42 \r\n"));

    EXPECT_EQ(ReadFile(path), " 41 \r\n");
    EXPECT_FALSE(Exists(TemporaryPathFor(path)));
    EXPECT_EQ(StoreWriteCount(), writes);
}

TEST(ReplaceFileAtomically, RemovesTheTemporaryFileWhenAnyStepFails) {
    TempDir dir;
    {
        SCOPED_TRACE("the rename fails: a directory stands in the file's place");
        const std::string path = dir / "taken";
        test::MakeDirectories(path);
        const unsigned long writes = StoreWriteCount();
        EXPECT_FALSE(ReplaceFileAtomically(path, " 1 \r\n"));
        EXPECT_FALSE(Exists(TemporaryPathFor(path)));
        EXPECT_EQ(StoreWriteCount(), writes);
    }
    {
        SCOPED_TRACE("the write fails part-way: the disk is full");
        const std::string path = dir / "counter.ini";
        WriteFile(path, " 41 \r\n");
        EXPECT_FALSE(WithFileSizeLimit(
            16, [&] { return ReplaceFileAtomically(path, std::string(100, '7') + " \r\n"); }));
        EXPECT_EQ(ReadFile(path), " 41 \r\n");
        EXPECT_FALSE(Exists(TemporaryPathFor(path)));
    }
}

TEST(ReplaceFileAtomically, NeverWritesThroughALinkLeftInTheTemporaryFilesPlace) {
    TempDir dir;
    const std::string path = dir / "counter.ini";
    const std::string elsewhere = dir / "elsewhere.txt";
    WriteFile(elsewhere, "keep me");
    ASSERT_EQ(symlink(elsewhere.c_str(), TemporaryPathFor(path).c_str()), 0);

    ASSERT_TRUE(ReplaceFileAtomically(path, " 1 \r\n"));

    EXPECT_EQ(ReadFile(path), " 1 \r\n");
    EXPECT_EQ(ReadFile(elsewhere), "keep me");
    EXPECT_FALSE(Exists(TemporaryPathFor(path)));
}

TEST(AppendWhole, CreatesTheFileAndKeepsEntriesInOrder) {
    TempDir dir;
    const std::string path = dir / "guestbook.ini";
    const unsigned long writes = StoreWriteCount();

    ASSERT_TRUE(AppendWhole(path, "first\r\n"));
    ASSERT_TRUE(AppendWhole(path, "second\r\n"));

    EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\n");
    EXPECT_EQ(StoreWriteCount(), writes + 2);
}

TEST(AppendWhole, CutsAWriteThatStopsPartWayBackToTheOldLength) {
    TempDir dir;
    const std::string path = dir / "guestbook.ini";
    WriteFile(path, "old entry\r\n");

    EXPECT_FALSE(
        WithFileSizeLimit(20, [&] { return AppendWhole(path, std::string(100, 'x') + "\r\n"); }));

    EXPECT_EQ(ReadFile(path), "old entry\r\n");
}

TEST(AppendWhole, FailsWithoutChangingAnythingWhenTheFileCannotBeOpened) {
    TempDir dir;
    {
        SCOPED_TRACE("a directory stands in the file's place");
        const unsigned long writes = StoreWriteCount();
        test::MakeDirectories(dir / "guestbook.ini");
        EXPECT_FALSE(AppendWhole(dir / "guestbook.ini", "entry\r\n"));
        EXPECT_EQ(StoreWriteCount(), writes);
    }
    {
        SCOPED_TRACE("a pipe without a reader stands in the file's place");
        const std::string path = dir / "pipe.ini";
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        EXPECT_FALSE(AppendWhole(path, "entry\r\n"));
    }
    if (geteuid() != 0) {
        SCOPED_TRACE("the file is read-only");
        const std::string path = dir / "read_only.ini";
        WriteFile(path, "old entry\r\n");
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        EXPECT_FALSE(AppendWhole(path, "entry\r\n"));
        EXPECT_EQ(ReadFile(path), "old entry\r\n");
    }
}

}  // namespace
}  // namespace qv
