// Tests of the store writes: whole-file replacement and all-or-nothing appends.
#include "support/store_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Runs `write` in a child process whose files may grow to `limit` bytes at most, the way a full
// disk stops a write part-way, and returns what `write` returned there.
// The ways a store's name can lead elsewhere than to a regular file of its own.
enum class Stand { kLinkToAFileOutside, kDanglingLink, kFifo, kDirectory };

// Pairs a stand with the text for SCOPED_TRACE, so a failure inside a loop over the table names
// its row.
struct StandRow {
    const char* name;
    Stand stand;
};

// Three tests loop over this table: replacing, appending and opening for reading. A new kind of
// stand needs a row here and a case in both `Place` and `ExpectUntouched`.
constexpr StandRow kStandRows[] = {
    {"a link to a file outside", Stand::kLinkToAFileOutside},
    {"a dangling link", Stand::kDanglingLink},
    {"a FIFO without a reader", Stand::kFifo},
    {"a directory", Stand::kDirectory},
};

// Puts `stand` in the place of `path`; a link leads to `target` in `outside`, which holds
// "outside\n" for the link to a file and does not exist for the dangling link.
void Place(Stand stand, const std::string& path, const std::string& target) {
    // A failed ASSERT leaves only this function. The calling test records the failure and goes on.
    switch (stand) {
        case Stand::kLinkToAFileOutside:
            // The target gets known text first, so that `ExpectUntouched` can tell a write that
            // went through the link.
            WriteFile(target, "outside\n");
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            break;
        case Stand::kDanglingLink:
            // symlink does not ask whether its target exists, so the same call that makes a good
            // link makes a dangling one.
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            break;
        case Stand::kFifo:
            // Nobody holds the read end, so a plain open for writing would block here. That is why
            // the writes to such a path run under `Promptly`.
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            break;
        case Stand::kDirectory:
            test::MakeDirectories(path);
            break;
    }
}

// Checks that `path` is still what `Place` put there and that nothing reached the target.
void ExpectUntouched(Stand stand, const std::string& path, const std::string& target) {
    struct stat st {};
    // lstat looks at the name itself. stat would follow the link, report the outside file as a
    // regular one and fail on the dangling link.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    switch (stand) {
        case Stand::kLinkToAFileOutside:
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(ReadFile(target), "outside\n");
            break;
        case Stand::kDanglingLink:
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            // An open that creates files and follows links would make the missing target, so its
            // absence shows that the link was not followed.
            EXPECT_FALSE(Exists(target)) << "the link's target was created";
            break;
        case Stand::kFifo:
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            break;
        case Stand::kDirectory:
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            break;
    }
}

// Whether a store write reported success.
bool Wrote(std::error_code error) { return !error; }

// Runs `write` on a thread and gives it two seconds; a write stuck on a FIFO is released by
// opening the FIFO for reading, and counts as a failure of the test.
bool Promptly(const std::string& fifo, const std::function<bool()>& write) {
    // The launch policy matters: a deferred task would not start before get(), and the timed wait
    // below would never see it ready.
    auto result = std::async(std::launch::async, write);
    if (result.wait_for(2s) == std::future_status::ready) return result.get();
    ADD_FAILURE() << "the store write waited on the FIFO";
    // Opening a FIFO for reading with O_NONBLOCK succeeds at once and lets a writer blocked in
    // open go on. The read end stays open until the write has returned, as closing it sooner could
    // hit the writer with SIGPIPE.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    result.wait();
    if (reader >= 0) close(reader);
    // The write's own answer is still returned after the recorded failure, so the caller's check
    // of it runs as well.
    return result.get();
}

// The limit and the ignored signal belong to the child and end with it, so the test process keeps
// its own. Only the exit status comes back: 0 for true, 1 for false. Files changed by `write` are
// seen by the parent, but changes in memory, such as a registry's write count, are not.
bool WithFileSizeLimit(rlim_t limit, const std::function<bool()>& write) {
    const pid_t child = fork();
    if (child == 0) {
        // The signal would end the child before the write can report its failure.
        signal(SIGXFSZ, SIG_IGN);
        // Reading the limit first keeps the hard maximum. With the zero from the initializer,
        // setrlimit would refuse a soft limit above it.
        rlimit cap{};
        getrlimit(RLIMIT_FSIZE, &cap);
        cap.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &cap);
        // _exit keeps the child from running the rest of the test, and from flushing output
        // buffers copied from the parent a second time.
        _exit(write() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal also yields false, which callers expecting a failed write would
    // accept. This check makes such an end a failure of the test.
    EXPECT_TRUE(WIFEXITED(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ReplaceFileAtomically, CreatesAndReplacesWholeWithoutLeavingTheTemporaryFile) {
    StoreRegistry stores;
    TempDir dir;
    const std::string path = dir / "counter.ini";
    // The counts are compared with a value taken before the writes, so the test does not rely on
    // where a registry starts.
    const unsigned long writes = stores.WriteCount();

    ASSERT_TRUE(Wrote(ReplaceFileAtomically(stores, path, " 1 \r\n")));
    EXPECT_EQ(ReadFile(path), " 1 \r\n");
    ASSERT_TRUE(Wrote(ReplaceFileAtomically(stores, path, "-4 \r\n")));
    EXPECT_EQ(ReadFile(path), "-4 \r\n");

    EXPECT_FALSE(Exists(TemporaryPathFor(path)));
    // The check pins the temporary name. If `TemporaryPathFor` named some other file than the one
    // used, the absence checks in these tests would prove nothing.
    EXPECT_EQ(TemporaryPathFor(path), path + ".new");
    EXPECT_EQ(stores.WriteCount(), writes + 2);
}

TEST(ReplaceFileAtomically, KeepsTheOldFileWhenTheDirectoryIsNotWritable) {
    StoreRegistry stores;
    TempDir dir;
    const std::string path = dir / "counter.ini";
    WriteFile(path, " 41 \r\n");
    // Creating or renaming a file needs write permission on the directory, not on the file. Root
    // is not held by these bits, so the write below goes through `AsOrdinaryOwnerOf`.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    const unsigned long writes = stores.WriteCount();

    // The count of written stores lives in the process that writes, so the child checks it.
    EXPECT_TRUE(test::AsOrdinaryOwnerOf(dir, [&] {
        return !Wrote(ReplaceFileAtomically(stores, path, " 42 \r\n")) &&
               stores.WriteCount() == writes;
    }));

    // The old text must survive whole, since a failed replacement may not have touched the store
    // itself.
    EXPECT_EQ(ReadFile(path), " 41 \r\n");
    EXPECT_FALSE(Exists(TemporaryPathFor(path)));
}

TEST(ReplaceFileAtomically, RemovesTheTemporaryFileWhenAnyStepFails) {
    StoreRegistry stores;
    TempDir dir;
    {
        SCOPED_TRACE("the rename fails: a directory stands in the file's place");
        const std::string path = dir / "taken";
        test::MakeDirectories(path);
        const unsigned long writes = stores.WriteCount();
        // The error code is compared with a portable condition, so the test asks for the reason of
        // the failure and not merely for some failure.
        EXPECT_EQ(ReplaceFileAtomically(stores, path, " 1 \r\n"), std::errc::is_a_directory);
        EXPECT_FALSE(Exists(TemporaryPathFor(path)));
        EXPECT_EQ(stores.WriteCount(), writes);
    }
    {
        SCOPED_TRACE("the write fails part-way: the disk is full");
        const std::string path = dir / "counter.ini";
        WriteFile(path, " 41 \r\n");
        // The new text has 100 + 3 = 103 bytes and the limit is 16, so the write can put down only
        // its beginning. The six old bytes are below the limit and must stay as they are.
        EXPECT_FALSE(WithFileSizeLimit(16, [&] {
            return Wrote(ReplaceFileAtomically(stores, path, std::string(100, '7') + " \r\n"));
        }));
        EXPECT_EQ(ReadFile(path), " 41 \r\n");
        // The child has ended by now, so a leftover temporary file would still be on disk for the
        // parent to see.
        EXPECT_FALSE(Exists(TemporaryPathFor(path)));
    }
}

TEST(ReplaceFileAtomically, NeverWritesThroughALinkLeftInTheTemporaryFilesPlace) {
    StoreRegistry stores;
    TempDir dir;
    const std::string path = dir / "counter.ini";
    const std::string elsewhere = dir / "elsewhere.txt";
    WriteFile(elsewhere, "keep me");
    // The link waits under the very name the replacement uses for its temporary file. An open that
    // followed it would overwrite `elsewhere`.
    ASSERT_EQ(symlink(elsewhere.c_str(), TemporaryPathFor(path).c_str()), 0);

    // The write must succeed and not just refuse: something left under the temporary name may not
    // block later writes of the store.
    ASSERT_TRUE(Wrote(ReplaceFileAtomically(stores, path, " 1 \r\n")));

    EXPECT_EQ(ReadFile(path), " 1 \r\n");
    EXPECT_EQ(ReadFile(elsewhere), "keep me");
    EXPECT_FALSE(Exists(TemporaryPathFor(path)));
}

TEST(ReplaceFileAtomically, LeavesAStoreThatIsNoRegularFileAsItIs) {
    StoreRegistry stores;
    for (const StandRow& row : kStandRows) {
        SCOPED_TRACE(row.name);
        // The link's target lies in a directory of its own, so a write that follows the link lands
        // outside the store's directory. Fresh directories for each row keep one stand from
        // meeting the next.
        TempDir app, outside;
        const std::string path = app / "counter.ini";
        const std::string target = outside / "target";
        Place(row.stand, path, target);
        const unsigned long writes = stores.WriteCount();

        // Two things are asked at once: the replacement reports failure, and it does so without
        // waiting on the FIFO.
        EXPECT_FALSE(
            Promptly(path, [&] { return Wrote(ReplaceFileAtomically(stores, path, " 1 \r\n")); }));

        ExpectUntouched(row.stand, path, target);
        EXPECT_FALSE(Exists(TemporaryPathFor(path)));
        // A refused write may not count as a written store.
        EXPECT_EQ(stores.WriteCount(), writes);
    }
}

TEST(ReplaceFileAtomically, GivesTheNewFileTheModeAndOwnerOfTheOldOne) {
    StoreRegistry stores;
    struct Row {
        const char* name;
        mode_t mode;
    };
    const Row rows[] = {
        {"private to its owner", 0600},
        {"readable by the group", 0640},
        {"readable by all", 0644},
        {"writable by the group", 0660},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir app;
        const std::string path = app / "counter.ini";
        WriteFile(path, " 41 \r\n");
        // The mode is set explicitly because the umask has a say in the mode of a newly created
        // file.
        ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
        // Root may hand the store to another user, whom the new file must keep.
        const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
        // Without root the test uses its own ids, which makes the chown below a change to the same
        // owner that any user may ask for.
        const gid_t group = geteuid() == 0 ? 65534 : getegid();
        ASSERT_EQ(chown(path.c_str(), owner, group), 0);

        ASSERT_TRUE(Wrote(ReplaceFileAtomically(stores, path, " 42 \r\n")));

        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file type bits from st_mode: a regular file with 0100640 gives 0640,
        // which can be compared with the row.
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(ReadFile(path), " 42 \r\n");
    }
}

TEST(ReplaceFileAtomically, LeavesAStoreItsOwnerMayNotWrite) {
    StoreRegistry stores;
    TempDir app;
    const std::string path = app / "counter.ini";
    WriteFile(path, " 41 \r\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    // The directory is writable, so only a check of the store itself keeps the rename away.
    EXPECT_TRUE(test::AsOrdinaryOwnerOf(app, [&] {
        // The missing temporary file is checked along with the error, so the refusal may leave
        // nothing behind in the writable directory.
        return ReplaceFileAtomically(stores, path, " 42 \r\n") == std::errc::permission_denied &&
               !Exists(TemporaryPathFor(path));
    }));

    EXPECT_EQ(ReadFile(path), " 41 \r\n");
}

// An in-place write is expected when a file exists, the new text is at least as long as the old
// and it is small enough. For example, the 6 bytes of " 10 \r\n" cover the 5 of " 9 \r\n", while
// the 5 of " 7 \r\n" would leave the last 3 of the 8 in " 1000 \r\n" behind.
TEST(WriteSmallStore, OverwritesInPlaceOnlyWhatTheNewTextCoversWhole) {
    struct Row {
        const char* name;
        std::optional<std::string> before;  // nothing: no file
        std::string content;
        bool in_place;
    };
    const std::vector<Row> rows = {
        {"same length", " 41 \r\n", " 42 \r\n", true},
        {"a shorter file", " 9 \r\n", " 10 \r\n", true},
        {"an empty file", "", " 1 \r\n", true},
        {"a longer file, whose tail would stay", " 1000 \r\n", " 7 \r\n", false},
        {"no file", std::nullopt, " 1 \r\n", false},
        {"more than a sector", "x", std::string(600, 'y'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        StoreRegistry stores;
        const std::string path = dir / "counter.ini";
        // Without an earlier file this stays zeroed, so the inode comparison below comes out
        // unequal, as the row for a missing file expects.
        struct stat old {};
        if (row.before) {
            WriteFile(path, *row.before);
            ASSERT_EQ(stat(path.c_str(), &old), 0);
        }
        struct stat identity {};
        // An error code converts to true on failure, so EXPECT_FALSE asks for success here.
        EXPECT_FALSE(WriteSmallStore(stores, path, row.content, &identity));
        EXPECT_EQ(ReadFile(path), row.content);
        struct stat now {};
        ASSERT_EQ(stat(path.c_str(), &now), 0);
        // The identity handed back must be that of the file now at the path, also when a new file
        // took the old one's place.
        EXPECT_EQ(identity.st_ino, now.st_ino);
        // The inode number tells the two ways apart: overwriting keeps it, while a file renamed
        // into place brings its own. Both files exist at once before the rename, so their numbers
        // differ.
        EXPECT_EQ(now.st_ino == old.st_ino, row.in_place);
        EXPECT_FALSE(Exists(TemporaryPathFor(path)));
    }
}

TEST(WriteSmallStore, LeavesALinkAndAStoreItsOwnerMayNotWrite) {
    TempDir dir;
    StoreRegistry stores;
    WriteFile(dir / "target", "kept");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link.ini").c_str()), 0);
    // EXPECT_TRUE on the error code asks for a failure: the link is refused although its target is
    // a writable regular file.
    EXPECT_TRUE(WriteSmallStore(stores, dir / "link.ini", " 1 \r\n"));
    EXPECT_EQ(ReadFile(dir / "target"), "kept");
    WriteFile(dir / "counter.ini", " 5 \r\n");
    ASSERT_EQ(chmod((dir / "counter.ini").c_str(), 0444), 0);
    EXPECT_TRUE(test::AsOrdinaryOwnerOf(dir, [&] {
        // std::error_code converts to bool only explicitly, so the cast makes the lambda return a
        // bool.
        return static_cast<bool>(WriteSmallStore(stores, dir / "counter.ini", " 6 \r\n"));
    }));
    EXPECT_EQ(ReadFile(dir / "counter.ini"), " 5 \r\n");
}

TEST(AppendWhole, NeverWritesThroughALinkOrIntoWhatIsNoRegularFile) {
    StoreRegistry stores;
    for (const StandRow& row : kStandRows) {
        SCOPED_TRACE(row.name);
        TempDir app, outside;
        const std::string path = app / "guestbook.ini";
        const std::string target = outside / "target";
        Place(row.stand, path, target);
        const unsigned long writes = stores.WriteCount();

        // Appending gets the same treatment as replacing, with the FIFO row again bounded by the
        // two seconds of `Promptly`.
        EXPECT_FALSE(Promptly(path, [&] { return Wrote(AppendWhole(stores, path, "entry\r\n")); }));

        ExpectUntouched(row.stand, path, target);
        EXPECT_EQ(stores.WriteCount(), writes);
    }
}

TEST(OpenStoreForReading, OpensOnlyARegularFileOfItsOwnAndNeverWaits) {
    StoreRegistry stores;
    for (const StandRow& row : kStandRows) {
        SCOPED_TRACE(row.name);
        TempDir app, outside;
        const std::string path = app / "guestbook.ini";
        const std::string target = outside / "target";
        Place(row.stand, path, target);
        // A blocking open of a FIFO for reading waits for a writer. `Promptly` could not release
        // it, as its own open is for reading too, so the call is made directly.
        const int fd = OpenStoreForReading(stores, path);
        EXPECT_EQ(fd, -1);
        // Closing matters only when the expectation above has failed; the loop then goes on
        // without leaking the descriptor.
        if (fd >= 0) close(fd);
        ExpectUntouched(row.stand, path, target);
    }
    TempDir app;
    // An empty path and a missing file give the same -1 as a refused store, so callers cannot tell
    // them apart by the result.
    EXPECT_EQ(OpenStoreForReading(stores, ""), -1);
    EXPECT_EQ(OpenStoreForReading(stores, app / "missing.ini"), -1);
    WriteFile(app / "guestbook.ini", "entry\r\n");
    const int fd = OpenStoreForReading(stores, app / "guestbook.ini");
    ASSERT_GE(fd, 0);
    // The bound equals the 7 bytes of the entry, so the whole text must come back.
    EXPECT_EQ(ReadStoreUpTo(fd, 7), "entry\r\n");
    close(fd);
}

TEST(ReadStoreUpTo, ReadsNoMoreThanOneByteBeyondTheBound) {
    StoreRegistry stores;
    TempDir app;
    const std::string path = app / "counter.ini";
    WriteFile(path, "12345");
    struct Row {
        const char* name;
        std::size_t limit;
        std::optional<std::string> expected;
    };
    // A file over the bound gives nothing rather than its beginning: "12345" with a limit of 4
    // yields nullopt, not "1234". A limit of 5 still fits, as the bound is inclusive.
    const Row rows[] = {
        {"longer than the file", 6, "12345"},
        {"exactly the file", 5, "12345"},
        {"one byte short", 4, std::nullopt},
        {"nothing allowed", 0, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row opens the file anew, so that it reads from offset 0 and not from where an
        // earlier row stopped.
        const int fd = OpenStoreForReading(stores, path);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ReadStoreUpTo(fd, row.limit), row.expected);
        close(fd);
    }
}

TEST(StoreFunctions, NoteEveryRefusedStoreInTheirRegistryOnce) {
    TempDir app;
    const std::string early = app / "early.ini";
    const std::string later = app / "later.ini";
    test::MakeDirectories(early);
    test::MakeDirectories(later);
    std::vector<std::string> heard;
    // The notice writes to `heard` by reference, so the vector is declared first and outlives the
    // registry.
    StoreRegistry stores([&](const std::string& path) { heard.push_back(path); });
    int fd = -1;
    EXPECT_EQ(OpenStore(stores, early, fd), StoreOpening::kRefused);
    // Four functions meet the two folders over and over through one registry, so a notice given
    // per function or per call would show up as extra paths.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(OpenStoreForReading(stores, early), -1);
        EXPECT_EQ(OpenStoreForAppending(stores, later), -1);
        EXPECT_FALSE(Wrote(AppendWhole(stores, later, "entry\r\n")));
        EXPECT_FALSE(Wrote(ReplaceFileAtomically(stores, early, " 1 \r\n")));
    }
    // The order is that of the first refusals: `early` by `OpenStore` before the loop, then
    // `later` by the first open for appending.
    EXPECT_EQ(heard, (std::vector<std::string>{early, later}));
    EXPECT_EQ(stores.WriteCount(), 0u);
    EXPECT_EQ(
        RefusedStoreNotice(later),
        "Left alone, as it is no regular file (a link, a pipe, a device or a folder): " + later);
}

TEST(AppendWhole, CreatesTheFileAndKeepsEntriesInOrder) {
    StoreRegistry stores;
    TempDir dir;
    const std::string path = dir / "guestbook.ini";
    const unsigned long writes = stores.WriteCount();

    // No file exists yet, so the first append must create it and the second must find its end.
    ASSERT_TRUE(Wrote(AppendWhole(stores, path, "first\r\n")));
    ASSERT_TRUE(Wrote(AppendWhole(stores, path, "second\r\n")));

    EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\n");
    EXPECT_EQ(stores.WriteCount(), writes + 2);
}

TEST(CreateStore, CreatesAMissingStoreEmptyAndLeavesWhatIsNoRegularFile) {
    TempDir dir;
    const std::string path = dir / "Log.log";
    const std::string folder = dir / "guestbook.ini";
    test::MakeDirectories(folder);
    std::vector<std::string> heard;
    StoreRegistry stores([&](const std::string& refused) { heard.push_back(refused); });
    EXPECT_TRUE(Wrote(CreateStore(stores, path)));
    EXPECT_EQ(ReadFile(path), "");
    // The store gets some content, so that the second `CreateStore` would be caught if it
    // truncated an existing file.
    WriteFile(path, "kept\r\n");
    EXPECT_TRUE(Wrote(CreateStore(stores, path)));
    EXPECT_EQ(ReadFile(path), "kept\r\n");
    EXPECT_EQ(CreateStore(stores, folder), std::errc::is_a_directory);
    // The folder is the only path told, so creating or finding the regular store gives no notice.
    EXPECT_EQ(heard, std::vector<std::string>{folder});
    EXPECT_EQ(stores.WriteCount(), 0u) << "creating a store writes nothing";
}

TEST(AppendWhole, CutsAWriteThatStopsPartWayBackToTheOldLength) {
    StoreRegistry stores;
    TempDir dir;
    const std::string path = dir / "guestbook.ini";
    WriteFile(path, "old entry\r\n");

    // The old entry has 11 bytes and the limit is 20, so at most 9 of the 102 new bytes fit. Those
    // must be cut off again, or the store would end in a torn entry.
    EXPECT_FALSE(WithFileSizeLimit(
        20, [&] { return Wrote(AppendWhole(stores, path, std::string(100, 'x') + "\r\n")); }));

    EXPECT_EQ(ReadFile(path), "old entry\r\n");
}

TEST(AppendWhole, FailsWithoutChangingAnythingWhenTheFileCannotBeOpened) {
    StoreRegistry stores;
    TempDir dir;
    {
        SCOPED_TRACE("a directory stands in the file's place");
        const unsigned long writes = stores.WriteCount();
        test::MakeDirectories(dir / "guestbook.ini");
        EXPECT_FALSE(Wrote(AppendWhole(stores, dir / "guestbook.ini", "entry\r\n")));
        EXPECT_EQ(stores.WriteCount(), writes);
    }
    {
        SCOPED_TRACE("a pipe without a reader stands in the file's place");
        const std::string path = dir / "pipe.ini";
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        EXPECT_FALSE(Wrote(AppendWhole(stores, path, "entry\r\n")));
    }
    // Root may write a file despite mode 0444, so as root the append would succeed and the case is
    // left out.
    if (geteuid() != 0) {
        SCOPED_TRACE("the file is read-only");
        const std::string path = dir / "read_only.ini";
        WriteFile(path, "old entry\r\n");
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        EXPECT_FALSE(Wrote(AppendWhole(stores, path, "entry\r\n")));
        EXPECT_EQ(ReadFile(path), "old entry\r\n");
    }
}

TEST(AppendEntries, AppendsEveryEntryInOrderAndKeepsThoseThatFitWhenTheBatchDoesNot) {
    StoreRegistry stores;
    TempDir dir;
    const std::string path = dir / "Log.log";
    WriteFile(path, "old\r\n");
    const std::string one = "one\r\n";
    const std::string two = "two\r\n";
    {
        SCOPED_TRACE("every entry fits");
        const std::string batch = one + two;
        // Each number is the offset just past an entry, counted from the start of the batch: 5 and
        // 10 for these two entries of 5 bytes.
        const std::size_t ends[] = {one.size(), batch.size()};
        EXPECT_EQ(AppendEntries(stores, path, batch, ends), 2u);
        EXPECT_EQ(ReadFile(path), "old\r\none\r\ntwo\r\n");
    }
    {
        SCOPED_TRACE("an entry too long for the room left sits between two that fit");
        WriteFile(path, "old\r\n");
        const std::string too_long = std::string(40, 'x') + "\r\n";
        const std::string batch = one + too_long + two;
        // The ends are 5, 47 and 52. The batch would bring the file to 5 + 52 = 57 bytes, over the
        // limit of 30. One by one, the first entry brings it to 10, the 42 bytes of the second do
        // not fit, and the third brings it to 15, so two are stored.
        const std::size_t ends[] = {one.size(), one.size() + too_long.size(), batch.size()};
        // The file may grow to 30 bytes: the old line and both short entries fit, the batch not.
        EXPECT_TRUE(
            WithFileSizeLimit(30, [&] { return AppendEntries(stores, path, batch, ends) == 2; }));
        // Nothing of the long entry may remain between the short ones, although part of it would
        // have fitted.
        EXPECT_EQ(ReadFile(path), "old\r\none\r\ntwo\r\n");
    }
    {
        SCOPED_TRACE("the store cannot be opened");
        const std::string folder = dir / "folder.log";
        test::MakeDirectories(folder);
        const std::size_t ends[] = {one.size()};
        // The result counts stored entries, so a store that cannot be opened shows as 0.
        EXPECT_EQ(AppendEntries(stores, folder, one, ends), 0u);
    }
}

}  // namespace
}  // namespace qv
