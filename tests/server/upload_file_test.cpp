// Tests of upload files: whole under their names or gone, never replacing another file, within the
// size cap and the free-space reserve, on file systems with unnamed temporaries and without.
#include "server/answer/upload_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "tests/kit/random_bytes.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Kind = UploadStep::Kind;

// Every name in `path`, hidden ones included.
std::set<std::string> Names(const std::string& path) {
    // A set makes comparisons independent of the order in which the directory lists its entries.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Writes the content in one piece and finishes the upload. The name returned is the one the file
// really got, which differs from the one asked for when that was taken.
std::string Store(Upload& upload, std::string_view content) {
    EXPECT_EQ(upload.Write(content).kind, Kind::kOk);
    const UploadFinish finish = upload.Finish();
    EXPECT_EQ(finish.kind, UploadFinish::Kind::kStored) << finish.error.message();
    return finish.name;
}

// Each test runs with unnamed temporaries (O_TMPFILE) and with the visible ones of file systems
// without them.
class UploadFileTest : public testing::TestWithParam<bool> {
  protected:
    // The limits go in as given, while the seams choose the kind of temporary and replace the file
    // system's answer about free space with the fixture's fields.
    UploadFolder Folder(UploadLimits limits = {}) {
        UploadSeams seams;
        seams.unnamed_temporaries = GetParam();
        // Captures the fixture, not the values, so a test can change free_space or
        // free_space_error while an upload is in progress and the next query sees it.
        seams.free_space = [this](int, std::uint64_t& free_bytes) {
            if (free_space_error) return free_space_error;
            free_bytes = free_space;
            return std::error_code();
        };
        return UploadFolder(limits, seams);
    }
    // An announced size of nullopt stands for a sender that does not say how much will come.
    Upload Begin(UploadFolder& folder, std::string_view name,
                 std::optional<std::uint64_t> announced = std::nullopt) {
        Upload upload;
        const UploadStep step = folder.Begin(name, announced, upload);
        EXPECT_EQ(step.kind, Kind::kOk) << step.error.message();
        return upload;
    }
    // The names the folder shows while uploads are in progress: none with unnamed temporaries.
    std::size_t TemporariesShown() const {
        std::size_t count = 0;
        for (const std::string& name : Names(dir.path())) {
            if (name.starts_with(kUploadTemporaryPrefix)) ++count;
        }
        return count;
    }

    TempDir dir;
    // 1 TiB, so that the reserve plays no part unless a test lowers the value.
    std::uint64_t free_space = std::uint64_t{1} << 40;
    // Empty means that the query succeeds; anything else is returned in place of a number.
    std::error_code free_space_error;
};

TEST_P(UploadFileTest, AWholeUploadArrivesByteExactUnderItsNameAndNothingElseStays) {
    UploadFolder folder = Folder();
    ASSERT_FALSE(folder.Open(dir.path()));
    const std::string content = test::RandomBytes(300000, 7);
    Upload upload = Begin(folder, "data.bin", content.size());
    // 300000 bytes make four pieces of 65536 and a last one of 37856, which substr cuts short by
    // itself.
    for (std::size_t at = 0; at < content.size(); at += 65536) {
        ASSERT_EQ(upload.Write(std::string_view(content).substr(at, 65536)).kind, Kind::kOk);
    }
    EXPECT_EQ(upload.Written(), content.size());
    // Until Finish, nothing may appear under the final name: the folder shows either no entry at
    // all or the single temporary.
    EXPECT_EQ(TemporariesShown(), GetParam() ? 0U : 1U);
    EXPECT_EQ(Names(dir.path()).size(), GetParam() ? 0U : 1U);
    const UploadFinish finish = upload.Finish();
    ASSERT_EQ(finish.kind, UploadFinish::Kind::kStored) << finish.error.message();
    EXPECT_EQ(finish.name, "data.bin");
    EXPECT_FALSE(upload.InProgress());
    EXPECT_EQ(test::ReadFile(dir / "data.bin"), content);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"data.bin"});

    // The mask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((dir / "data.bin").c_str(), &st), 0);
    // The stored file must have the mode an ordinary new file would get, not the private mode of a
    // temporary. With a mask of 022 that is 0644, with 077 it is 0600.
    EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);
}

TEST_P(UploadFileTest, UploadsOfOneNameNeverReplaceEachOtherNorAnExistingFile) {
    UploadFolder folder = Folder();
    ASSERT_FALSE(folder.Open(dir.path()));
    Upload first = Begin(folder, "a.txt");
    Upload second = Begin(folder, "a.txt");
    // The name is settled at Finish, not at Begin: the upload that began second finishes first and
    // gets the plain name, and the other one has to move to a number.
    EXPECT_EQ(Store(second, "second"), "a.txt");
    EXPECT_EQ(Store(first, "first"), "a (1).txt");
    EXPECT_EQ(test::ReadFile(dir / "a.txt"), "second");
    EXPECT_EQ(test::ReadFile(dir / "a (1).txt"), "first");

    test::WriteFile(dir / "b.tar.gz", "old");
    test::WriteFile(dir / "b.tar (1).gz", "old one");
    Upload third = Begin(folder, "b.tar.gz");
    // The number goes before the last extension only, and the search passes over numbers in use:
    // b.tar.gz and b.tar (1).gz exist, so the result is b.tar (2).gz.
    EXPECT_EQ(Store(third, "new"), "b.tar (2).gz");
    EXPECT_EQ(test::ReadFile(dir / "b.tar.gz"), "old");
    EXPECT_EQ(test::ReadFile(dir / "b.tar (1).gz"), "old one");
    EXPECT_EQ(test::ReadFile(dir / "b.tar (2).gz"), "new");
}

TEST_P(UploadFileTest, AskingForNoOtherNameGivesNameInUseAndLeavesNothing) {
    UploadFolder folder = Folder();
    ASSERT_FALSE(folder.Open(dir.path()));
    test::WriteFile(dir / "a.txt", "old");
    Upload upload = Begin(folder, "a.txt");
    ASSERT_EQ(upload.Write("new").kind, Kind::kOk);
    // With kNever a taken name ends the upload instead of starting the search for a number.
    const UploadFinish finish = upload.Finish(UploadRenaming::kNever);
    EXPECT_EQ(finish.kind, UploadFinish::Kind::kNameInUse);
    EXPECT_EQ(test::ReadFile(dir / "a.txt"), "old");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"a.txt"});
    // The refused Finish has already ended the upload, so a second call cannot store it under
    // another name.
    EXPECT_EQ(upload.Finish().kind, UploadFinish::Kind::kFailed);
}

TEST_P(UploadFileTest, ALinkAtTheNameIsNeitherFollowedNorReplaced) {
    TempDir outside;
    test::WriteFile(outside / "target.txt", "outside");
    UploadFolder folder = Folder();
    ASSERT_FALSE(folder.Open(dir.path()));
    fs::create_symlink(outside / "target.txt", dir / "a.txt");
    // A check that follows links would find nothing here and call the name free. The link itself
    // must count as taken, and its target must not be created.
    fs::create_symlink(outside / "made.txt", dir / "b.txt");  // dangling
    for (const char* name : {"a.txt", "b.txt"}) {
        SCOPED_TRACE(name);
        Upload upload = Begin(folder, name);
        const std::string stored = Store(upload, "uploaded");
        EXPECT_NE(stored, name);
        EXPECT_EQ(test::ReadFile(dir / stored), "uploaded");
        EXPECT_TRUE(fs::is_symlink(dir / name));
    }
    EXPECT_EQ(test::ReadFile(outside / "target.txt"), "outside");
    // No file made.txt has appeared, so the upload was not written through the dangling link.
    EXPECT_EQ(Names(outside.path()), std::set<std::string>{"target.txt"});
}

TEST_P(UploadFileTest, EveryNumberedNameTakenEndsTheUploadAfterABoundedSearch) {
    UploadFolder folder = Folder();
    ASSERT_FALSE(folder.Open(dir.path()));
    // Takes the plain name and every number up to and including the limit, which makes
    // kMaxUploadNameTries + 1 files.
    for (unsigned number = 0; number <= kMaxUploadNameTries; ++number) {
        const std::string name = number == 0 ? "n" : "n (" + std::to_string(number) + ")";
        // If open fails, close gets -1 and fails too, so the one assertion covers both calls.
        ASSERT_EQ(close(open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);
    }
    Upload upload = Begin(folder, "n");
    ASSERT_EQ(upload.Write("x").kind, Kind::kOk);
    EXPECT_EQ(upload.Finish().kind, UploadFinish::Kind::kNoFreeName);
    // The count is unchanged, so the upload that found no name has left no temporary behind.
    EXPECT_EQ(Names(dir.path()).size(), kMaxUploadNameTries + 1);
}

TEST_P(UploadFileTest, TheSizeCapEndsTheUploadAndLeavesNothing) {
    UploadFolder folder = Folder({.max_file_bytes = 10, .reserve_bytes = 0});
    ASSERT_FALSE(folder.Open(dir.path()));
    Upload refused;
    // An announced size of 11 is over the cap of 10 and is refused before anything is written.
    EXPECT_EQ(folder.Begin("big.bin", 11, refused).kind, Kind::kOverSizeCap);
    EXPECT_FALSE(refused.InProgress());

    Upload exact = Begin(folder, "exact.bin", 10);
    EXPECT_EQ(Store(exact, "0123456789"), "exact.bin");

    Upload grown = Begin(folder, "grown.bin");
    ASSERT_EQ(grown.Write("012345").kind, Kind::kOk);
    // Without an announced size the cap works on the running total: 6 bytes fit, and 5 more would
    // make 11. Crossing it ends the upload, so even a single byte is refused afterwards.
    EXPECT_EQ(grown.Write("67890").kind, Kind::kOverSizeCap);
    EXPECT_FALSE(grown.InProgress());
    EXPECT_EQ(grown.Write("0").kind, Kind::kFailed);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"exact.bin"});
}

TEST_P(UploadFileTest, TheReserveCountsWhatEveryUploadInProgressAnnounced) {
    free_space = 1000;
    UploadFolder folder = Folder({.max_file_bytes = 10000, .reserve_bytes = 100});
    ASSERT_FALSE(folder.Open(dir.path()));
    Upload first = Begin(folder, "first.bin", 500);
    Upload refused;
    // Of 1000 free bytes 100 are reserved and 500 are promised to the first upload, which leaves
    // 400: an announcement of 401 is one too many.
    EXPECT_EQ(folder.Begin("second.bin", 401, refused).kind, Kind::kReserveCrossed);
    EXPECT_FALSE(refused.InProgress());
    // What the first has written is gone from the free space; only what it still announces counts.
    ASSERT_EQ(first.Write(std::string(300, 'x')).kind, Kind::kOk);
    // The free space is made up, so the test has to take off what was written. Now 700 are free,
    // 200 are still to come for the first upload and 100 are reserved, so exactly 400 fit.
    free_space -= 300;
    Upload second = Begin(folder, "second.bin", 400);
    // The abort must also give up the 200 bytes still promised to the first upload; the next line
    // returns the 300 it had written.
    first.Abort();
    free_space += 300;
    // An upload that says nothing of its size is counted by what it writes.
    Upload third = Begin(folder, "third.bin");
    // 1000 free less the 100 reserved and the 400 the second upload announced leaves 500, so 501
    // bytes cross the reserve.
    EXPECT_EQ(third.Write(std::string(501, 'x')).kind, Kind::kReserveCrossed);
    EXPECT_FALSE(third.InProgress());
    EXPECT_EQ(Names(dir.path()).size(), GetParam() ? 0U : 1U);
    // The second upload can still write all it announced, because the third was stopped before it
    // used that space.
    EXPECT_EQ(Store(second, std::string(400, 'y')), "second.bin");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"second.bin"});
}

TEST_P(UploadFileTest, AFreeSpaceThatCannotBeToldEndsTheUploadWithItsReason) {
    UploadFolder folder = Folder();
    ASSERT_FALSE(folder.Open(dir.path()));
    Upload upload = Begin(folder, "a.bin");
    // Set after Begin has succeeded, so the failure must come from a fresh query made by Write.
    free_space_error = std::make_error_code(std::errc::io_error);
    const UploadStep step = upload.Write("x");
    EXPECT_EQ(step.kind, Kind::kFailed);
    EXPECT_EQ(step.error, std::errc::io_error);
    EXPECT_TRUE(Names(dir.path()).empty());
}

TEST_P(UploadFileTest, AnUploadEndedBeforeItFinishedLeavesNothing) {
    UploadFolder folder = Folder();
    ASSERT_FALSE(folder.Open(dir.path()));
    {
        // Ends by its destructor alone, with neither Finish nor Abort, and with fewer bytes than
        // it announced.
        Upload destroyed = Begin(folder, "destroyed.bin", 10);
        ASSERT_EQ(destroyed.Write("half").kind, Kind::kOk);
    }
    Upload aborted = Begin(folder, "aborted.bin");
    ASSERT_EQ(aborted.Write("half").kind, Kind::kOk);
    aborted.Abort();
    EXPECT_EQ(aborted.Write("more").kind, Kind::kFailed);
    {
        Upload replaced = Begin(folder, "replaced.bin");
        ASSERT_EQ(replaced.Write("half").kind, Kind::kOk);
        // Assigning over an upload in progress must drop its temporary. With visible temporaries,
        // one is left afterwards, that of moved.bin.
        replaced = Begin(folder, "moved.bin");
        EXPECT_EQ(TemporariesShown(), GetParam() ? 0U : 1U);
        // The move hands over the temporary without ending the upload, and leaves the source with
        // nothing to remove when it is destroyed.
        const Upload moved_away = std::move(replaced);
        EXPECT_FALSE(replaced.InProgress());  // NOLINT(bugprone-use-after-move): it is empty
        EXPECT_TRUE(moved_away.InProgress());
        EXPECT_EQ(Names(dir.path()).size(), GetParam() ? 0U : 1U);
    }
    EXPECT_TRUE(Names(dir.path()).empty());
}

TEST_P(UploadFileTest, AnUploadOutlivesItsFolderObject) {
    Upload upload;
    {
        UploadFolder folder = Folder();
        ASSERT_FALSE(folder.Open(dir.path()));
        // The upload must keep what it needs to finish, since the folder object is gone at the end
        // of this block.
        upload = Begin(folder, "late.txt");
    }
    EXPECT_EQ(Store(upload, "late"), "late.txt");
    EXPECT_EQ(test::ReadFile(dir / "late.txt"), "late");
}

TEST_P(UploadFileTest, OnlyNamesThatPassTheRuleBegin) {
    UploadFolder folder = Folder();
    Upload upload;
    // A name that is otherwise fine fails too when the folder has not been opened.
    EXPECT_EQ(folder.Begin("a.txt", std::nullopt, upload).kind, Kind::kFailed);  // not open
    ASSERT_FALSE(folder.Open(dir.path()));
    for (const char* name : {"", "..", "../a.txt", ".quorvane-upload-abcdef", "counter.INI"}) {
        SCOPED_TRACE(name);
        const UploadStep step = folder.Begin(name, std::nullopt, upload);
        EXPECT_EQ(step.kind, Kind::kFailed);
        // The error tells a refused name from a failing file system. The refusal must come before
        // any temporary is made, so the folder stays empty.
        EXPECT_EQ(step.error, std::errc::invalid_argument);
        EXPECT_FALSE(upload.InProgress());
    }
    EXPECT_TRUE(Names(dir.path()).empty());
}

// Runs every test of the fixture twice; true selects unnamed temporaries and appears as Unnamed in
// the test's name.
INSTANTIATE_TEST_SUITE_P(Temporaries, UploadFileTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Unnamed" : "Visible";
                         });

// The folder's path is checked by the kernel where it can, and walked otherwise.
class UploadFolderPathTest : public testing::TestWithParam<bool> {
  protected:
    // Returns only the outcome of opening; the folder object is gone when the call ends.
    std::error_code Open(const std::string& path) {
        UploadSeams seams;
        seams.kernel_path_check = GetParam();
        UploadFolder folder(UploadLimits{}, seams);
        return folder.Open(path);
    }
};

TEST_P(UploadFolderPathTest, AFolderReachedThroughALinkIsRefused) {
    TempDir base;
    test::MakeDirectories(base / "real/uploads");
    test::WriteFile(base / "file.txt", "");
    fs::create_symlink(base / "real/uploads", base / "linked-folder");
    fs::create_symlink(base / "real", base / "linked-parent");
    // A link is refused wherever it stands in the path. The trailing slash has a row of its own
    // because it makes the system follow a link in last place that would otherwise be left alone.
    const struct {
        const char* name;
        std::string path;
        std::errc error;
    } rows[] = {
        {"the folder a link", base / "linked-folder", std::errc::too_many_symbolic_link_levels},
        {"a link on the way", base / "linked-parent/uploads",
         std::errc::too_many_symbolic_link_levels},
        {"a link with a trailing slash", base / "linked-folder/",
         std::errc::too_many_symbolic_link_levels},
        {"a file", base / "file.txt", std::errc::not_a_directory},
        {"a file on the way", base / "file.txt/x", std::errc::not_a_directory},
        {"nothing there", base / "missing", std::errc::no_such_file_or_directory},
        {"empty", "", std::errc::no_such_file_or_directory},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The kernel's check and the walk must give the same error for the same path, so callers
        // need not know which of them ran.
        EXPECT_EQ(Open(row.path), row.error);
    }
    EXPECT_FALSE(Open(base / "real/uploads"));
    EXPECT_FALSE(Open(base / "real//uploads/"));
    // Doubled slashes and a step up through .. are accepted as long as no link lies on the way.
    EXPECT_FALSE(Open(base / "real/uploads/../uploads"));
}

INSTANTIATE_TEST_SUITE_P(PathCheck, UploadFolderPathTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Kernel" : "Walk";
                         });

TEST(UploadFolderStart, RemovesOnlyTheTemporariesACrashedRunLeft) {
    TempDir dir;
    TempDir outside;
    const std::string prefix(kUploadTemporaryPrefix);
    test::WriteFile(outside / "target", "outside");
    test::WriteFile(dir / (prefix + "Ab3dE9"), "stale");
    test::WriteFile(dir / (prefix + "x"), "stale too");
    // Folders, links and FIFOs are not removed even when their names carry the prefix; only
    // regular files can be leftovers. Opening a FIFO for reading can also wait for a writer, and
    // the start has to get past it.
    test::MakeDirectories(dir / (prefix + "folder"));
    fs::create_symlink(outside / "target", dir / (prefix + "link"));
    ASSERT_EQ(mkfifo((dir / (prefix + "fifo")).c_str(), 0600), 0);
    // Matches the prefix up to its last character, which shows that the whole prefix is compared.
    test::WriteFile(dir / ".quorvane-uploadX", "near the prefix");
    test::WriteFile(dir / ".hidden", "hidden");
    test::WriteFile(dir / "keep.txt", "kept");

    // An upload running from another folder object (another instance) keeps its temporary.
    UploadSeams visible;
    // Visible temporaries are forced here because an unnamed one would give the starting folder
    // nothing to find.
    visible.unnamed_temporaries = false;
    UploadFolder running(UploadLimits{}, visible);
    ASSERT_FALSE(running.Open(dir.path()));
    Upload upload;
    ASSERT_EQ(running.Begin("running.txt", std::nullopt, upload).kind, UploadStep::Kind::kOk);
    ASSERT_EQ(upload.Write("running").kind, UploadStep::Kind::kOk);
    // Taken after the write, so it includes the running upload's temporary, which must still be
    // there after the second folder opens.
    std::set<std::string> before = Names(dir.path());

    UploadFolder starting(UploadLimits{});
    ASSERT_FALSE(starting.Open(dir.path()));
    // These two are the only names that may disappear: regular files with the prefix that no
    // upload is using.
    before.erase(prefix + "Ab3dE9");
    before.erase(prefix + "x");
    EXPECT_EQ(Names(dir.path()), before);
    EXPECT_EQ(test::ReadFile(outside / "target"), "outside");

    // The running upload can still finish with its content whole, so the start of the other folder
    // did not disturb it.
    EXPECT_EQ(upload.Finish().kind, UploadFinish::Kind::kStored);
    EXPECT_EQ(test::ReadFile(dir / "running.txt"), "running");
}

}  // namespace
}  // namespace qv
