// Tests of the host file routines: whole-file reads, the directory-listing file test, trailing
// separators and wildcard matching.
#include "support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// How long a call may take before it counts as having waited on something.
constexpr auto kPromptLimit = 2s;

// `relative_path` is joined to the tree's root before the call, so a row cannot pass an empty
// argument; that case needs a call of its own.
struct PathCase {
    const char* name;
    std::string relative_path;
    bool expected;
};

// A fatal gtest assertion may stand only in a function returning void, and it ends that function
// alone. After a failure the caller has the error recorded but runs on.
void MakeFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path; }

// The target is stored as written and not looked up, so it may name nothing. A relative target is
// resolved from the directory that holds the link, not from the working directory.
void MakeSymlink(const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// When `prompt` is false, `bytes` is what the read returned after it had been released, so a test
// has to look at `prompt` first.
struct TimedRead {
    bool prompt;
    std::string bytes;
};

// Runs `read` on its own thread. When it has not returned within the limit, `unblock` is run so
// the thread can finish, and the read is reported as not prompt.
TimedRead ReadPromptly(const std::function<std::string()>& read,
                       const std::function<void()>& unblock) {
    // The future has to be taken before the task is moved into the thread. Should `read` throw,
    // the task stores the exception and `result.get()` rethrows it, by then with the thread
    // already joined.
    std::packaged_task<std::string()> task(read);
    std::future<std::string> result = task.get_future();
    std::thread reader(std::move(task));
    // This returns as soon as the result is there, so a prompt read does not cost the full limit.
    const bool prompt = result.wait_for(kPromptLimit) == std::future_status::ready;
    if (!prompt) unblock();
    // Destroying a joinable thread would end the whole program, so the join comes on both paths.
    // It has no limit of its own: an `unblock` that does not release the read would hang the test
    // here.
    reader.join();
    return {prompt, result.get()};
}

// A tree holding each kind of entry the listing must tell apart.
class FileTreeTest : public ::testing::Test {
  protected:
    // gtest makes a new fixture object for each test, so the tree is built afresh every time. The
    // `*_only` directories isolate the kinds of entry that are easily confused, so that a
    // listing's answer can be traced to one rule; adding a visible regular file to one of them
    // changes what the tests expect.
    void SetUp() override {
        test::WriteFile(dir / "page.htm", "<p>hello</p>");
        test::WriteFile(dir / ".hidden", "secret");
        // An empty file exists for `FileExists`, while `ReadWholeFile` gives the same empty string
        // for it as for a missing file.
        test::WriteFile(dir / "empty.txt", "");
        test::MakeDirectories(dir / "empty_dir");
        // Nothing else creates `subdirs_only` or `child`; the call is relied on to make the parent
        // directories too.
        test::WriteFile(dir / "subdirs_only/child/deep.txt", "deep");
        test::WriteFile(dir / "hidden_only/.a", "a");
        test::WriteFile(dir / "hidden_only/.b", "b");
        test::MakeDirectories(dir / "fifo_only");
        MakeFifo(dir / "fifo_only/pipe");
        test::WriteFile(dir / "pages/a.htm", "a");
        test::WriteFile(dir / "pages/b.htm", "b");
        test::WriteFile(dir / "pages/index.html", "index");
        test::WriteFile(dir / "pages/notes.txt", "notes");
        // The name ends in `.htm` and contains `draft`, so only its leading dot keeps patterns
        // such as `*draft*` from finding it.
        test::WriteFile(dir / "pages/.draft.htm", "draft");
        // Read as a glob class, `[a].txt` would mean `a.txt` and miss this very name.
        test::WriteFile(dir / "brackets/[a].txt", "bracket");
        test::WriteFile(dir / "stars/a*b", "star");
        MakeSymlink("page.htm", dir / "file_link");
        MakeSymlink("pages", dir / "dir_link");
        MakeSymlink("missing.htm", dir / "dangling_link");
        test::MakeDirectories(dir / "file_links_only");
        // Resolved from inside `file_links_only`, this leads to `page.htm` at the root of the
        // tree.
        MakeSymlink("../page.htm", dir / "file_links_only/link");
        test::MakeDirectories(dir / "dir_links_only");
        MakeSymlink("../pages", dir / "dir_links_only/to_dir");
        // No entry called `missing.htm` is ever made, so this link leads nowhere.
        MakeSymlink("../missing.htm", dir / "dir_links_only/dangling");
    }

    // The checks are non-fatal, so one failing row does not hide the rows after it.
    void ExpectExists(std::initializer_list<PathCase> rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(FileExists(dir / row.relative_path), row.expected) << row.relative_path;
        }
    }

    test::TempDir dir;
};

// Without a trailing slash or wildcard the path names a single entry, and links are followed
// before its kind is judged: `file_link` counts because it ends at a regular file, `dir_link` does
// not because it ends at a directory.
TEST_F(FileTreeTest, FileExistsCountsOnlyVisibleRegularFiles) {
    EXPECT_FALSE(FileExists(""));
    ExpectExists({
        {"regular file", "page.htm", true},
        {"empty regular file", "empty.txt", true},
        {"file in a subdirectory", "pages/a.htm", true},
        {"brackets in a name are literal", "brackets/[a].txt", true},
        {"hidden file", ".hidden", false},
        {"hidden file in a subdirectory", "pages/.draft.htm", false},
        {"missing file", "missing.htm", false},
        {"file under a missing directory", "nowhere/page.htm", false},
        {"path through a regular file", "page.htm/a", false},
        {"directory without trailing slash", "pages", false},
        {"fifo", "fifo_only/pipe", false},
        {"symlink to a file", "file_link", true},
        {"file reached through a directory symlink", "dir_link/a.htm", true},
        {"symlink to a directory", "dir_link", false},
        {"dangling symlink", "dangling_link", false},
    });
}

// The trailing slash changes the question from whether this is a file to whether the directory
// directly holds at least one visible regular file. So `pages` is false and `pages/` is true, and
// `subdirs_only/` is false although `deep.txt` lies one level further down.
TEST_F(FileTreeTest, FileExistsWithTrailingSlashListsTheDirectory) {
    ExpectExists({
        {"directory holding files", "pages/", true},
        {"directory symlink", "dir_link/", true},
        {"only a symlink to a file", "file_links_only/", true},
        {"empty directory", "empty_dir/", false},
        {"only subdirectories, files deeper down", "subdirs_only/", false},
        {"only hidden files", "hidden_only/", false},
        {"only a fifo", "fifo_only/", false},
        {"only symlinks to a directory and to nowhere", "dir_links_only/", false},
        {"missing directory", "nowhere/", false},
        {"regular file", "page.htm/", false},
    });
}

TEST_F(FileTreeTest, FileExistsMatchesWildcardsInTheLastComponent) {
    ExpectExists({
        {"star and suffix", "pages/*.htm", true},
        {"star alone", "pages/*", true},
        {"question mark", "pages/?.htm", true},
        {"question mark at the end", "pages/index.htm?", true},
        {"symlink to a file", "file_links_only/l*", true},
        {"bracket is an ordinary character", "brackets/[a]*", true},
        {"star in the file name itself", "stars/a*", true},
        {"too many question marks", "pages/??.htm", false},
        {"no name matches", "pages/*.gif", false},
        {"hidden names never match a leading dot", "pages/.d*", false},
        {"hidden names never match a star", "pages/*draft*", false},
        {"only hidden names", "hidden_only/*", false},
        {"only a directory matches", "subdirs_only/c*", false},
        {"only a fifo matches", "fifo_only/p*", false},
        {"only a dangling symlink matches", "dir_links_only/d*", false},
        {"brackets are not a class", "brackets/[ab]*", false},
        {"wildcard in a directory part is literal", "page*/a.htm", false},
        {"under a missing directory", "nowhere/*", false},
        {"under a regular file", "page.htm/*", false},
    });
}

TEST(ReadWholeFile, ReturnsTheBytesExactly) {
    std::string all_bytes;
    // 768 bytes run through the 256 values three times, which puts a NUL at offsets 0, 256 and 512
    // and would expose a read that stops at the first one.
    for (int i = 0; i < 3 * 256; ++i) all_bytes += static_cast<char>(i);
    std::string large;
    // The first term repeats every 256 bytes; the second grows by one every 251 bytes and breaks
    // that repetition. At `i + 4096` the first term is unchanged while the second is 16 or 17
    // higher, so neighbouring 4096-byte blocks differ and a swapped or repeated block is noticed.
    for (int i = 0; i < 300000; ++i) large += static_cast<char>((i * 7 + i / 251) & 0xFF);
    const struct {
        const char* name;
        // The row with the NUL passes its length, 7, because building a string from a bare literal
        // would stop at the NUL.
        std::string bytes;
    } rows[] = {
        {"one byte", "x"},
        {"line ends and NUL kept", std::string("a\r\nb\n\0\r", 7)},
        {"every byte value", all_bytes},
        {"one read buffer exactly", std::string(4096, 'q')},
        {"one past a read buffer", std::string(4097, 'r')},
        {"large", large},
    };
    test::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir / "file.bin";
        test::WriteFile(path, row.bytes);
        const std::string got = ReadWholeFile(path);
        // The sizes are compared separately so that a short or long read shows as two numbers. The
        // contents go through `EXPECT_TRUE`, which keeps up to 300000 bytes out of a failure
        // message.
        EXPECT_EQ(got.size(), row.bytes.size());
        EXPECT_TRUE(got == row.bytes);
    }
}

// A link is followed both as the last component and as a directory on the way.
TEST_F(FileTreeTest, ReadWholeFileFollowsASymlinkToAFile) {
    EXPECT_EQ(ReadWholeFile(dir / "file_link"), "<p>hello</p>");
    EXPECT_EQ(ReadWholeFile(dir / "dir_link/a.htm"), "a");
}

TEST_F(FileTreeTest, ReadWholeFileReturnsEmptyForWhatIsNotAVisibleFile) {
    EXPECT_EQ(ReadWholeFile(""), "");
    const struct {
        const char* name;
        std::string relative_path;
    } rows[] = {
        {"missing file", "missing.htm"},
        {"file under a missing directory", "nowhere/page.htm"},
        {"empty file", "empty.txt"},
        {"hidden file", ".hidden"},
        {"hidden file in a subdirectory", "pages/.draft.htm"},
        {"directory", "pages"},
        {"directory with trailing slash", "pages/"},
        {"wildcard pattern that matches files", "pages/*.htm"},
        {"symlink to a directory", "dir_link"},
        {"dangling symlink", "dangling_link"},
        {"path through a regular file", "page.htm/a"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReadWholeFile(dir / row.relative_path), "");
    }
}

// Opening a FIFO for reading waits for a writer; the read must neither open it that way nor
// wait for data.
TEST_F(FileTreeTest, ReadWholeFileReturnsAtOnceForAFifo) {
    const std::string pipe = dir / "fifo_only/pipe";
    const TimedRead read = ReadPromptly([&] { return ReadWholeFile(pipe); },
                                        [&] {
                                            // A writer that opens and goes away releases a
                                            // reader waiting in open or read.
                                            const int fd =
                                                open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                                            // With `O_NONBLOCK`, opening a FIFO for writing fails
                                            // at once when nobody is reading, so there may be no
                                            // descriptor to close.
                                            if (fd >= 0) close(fd);
                                        });
    EXPECT_TRUE(read.prompt) << "the read waited on the FIFO";
    EXPECT_EQ(read.bytes, "");
}

// flock locks belong to the open file, so a second descriptor in this process is another holder.
class LockedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteFile(path, "content");
        // flock grants shared and exclusive locks alike on a descriptor opened for reading.
        holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
    }
    // gtest calls this even when `SetUp` failed, in which case `holder` is still -1. Closing the
    // descriptor also drops any lock left on it.
    void TearDown() override {
        if (holder >= 0) close(holder);
    }

    // After a prompt read the lock is still held, and a test that wants to read again has to
    // release it. A read that did wait gets the lock released under it, so it may return the
    // content with `prompt` false.
    TimedRead ReadWhileHeld(int operation) {
        // `LOCK_NB` makes a conflict an error instead of a wait. The check is non-fatal because
        // this function returns a value.
        EXPECT_EQ(flock(holder, operation | LOCK_NB), 0);
        return ReadPromptly([&] { return ReadWholeFile(path); }, [&] { flock(holder, LOCK_UN); });
    }

    test::TempDir dir;
    // This initializer uses `dir`, so `dir` has to stay declared above it.
    const std::string path = dir / "locked.htm";
    int holder = -1;
};

TEST_F(LockedFileTest, ExclusiveLockGivesEmptyAtOnce) {
    const TimedRead read = ReadWhileHeld(LOCK_EX);
    EXPECT_TRUE(read.prompt) << "the read waited for the lock";
    EXPECT_EQ(read.bytes, "");

    // Reading the same file again after the unlock shows that the empty result came from the lock
    // and not from the file.
    ASSERT_EQ(flock(holder, LOCK_UN), 0);
    EXPECT_EQ(ReadWholeFile(path), "content");
}

// Shared locks can be held side by side, whereas a read that asked for an exclusive one would be
// refused here.
TEST_F(LockedFileTest, SharedLockDoesNotStopTheRead) {
    const TimedRead read = ReadWhileHeld(LOCK_SH);
    EXPECT_TRUE(read.prompt) << "the read waited for the lock";
    EXPECT_EQ(read.bytes, "content");
}

// Mode 0 does not hold back root, so the read has to run as an ordinary user even when the tests
// are started by root.
TEST(ReadWholeFile, ReturnsEmptyForAnUnreadableFile) {
    test::TempDir dir;
    const std::string path = dir / "private.htm";
    test::WriteFile(path, "content");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_TRUE(test::AsOrdinaryOwnerOf(dir, [&] { return ReadWholeFile(path).empty(); }));
}

// The separator added is `/`, whatever the function's name says, and a backslash at the end does
// not count as one. Only the last character decides, so `/srv//` is left as it is. An empty path
// gives no value, since adding a slash would turn it into the root directory.
TEST(WithTrailingBackslash, EndsThePathWithOneSeparator) {
    const struct {
        const char* name;
        std::string path;
        std::optional<std::string> expected;
    } rows[] = {
        {"empty path names no directory", "", std::nullopt},
        {"absolute directory", "/srv/site", "/srv/site/"},
        {"already ends in slash", "/srv/site/", "/srv/site/"},
        {"root", "/", "/"},
        {"relative name", "site", "site/"},
        {"dot", ".", "./"},
        {"doubled slash kept", "/srv//", "/srv//"},
        {"backslash is an ordinary character", "site\\", "site\\/"},
        {"backslash alone", "\\", "\\/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WithTrailingBackslash(row.path), row.expected);
    }
}

struct WildcardCase {
    const char* name;
    std::string pattern;
    std::string file_name;
    bool expected;
};

void ExpectMatches(std::initializer_list<WildcardCase> rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MatchesWildcard(row.pattern, row.file_name), row.expected)
            << row.pattern << " against " << row.file_name;
    }
}

// In the source `a\\*` is three characters: an `a`, a backslash and a star. It matches `a\bc`,
// where the star takes `bc`, but not `a*`, which has no backslash to meet the one in the pattern.
TEST(MatchesWildcard, MatchesLiteralCharactersExactly) {
    ExpectMatches({
        {"both empty", "", "", true},
        {"empty pattern, some name", "", "a", false},
        {"same name", "index.htm", "index.htm", true},
        {"name longer", "index.htm", "index.html", false},
        {"name shorter", "index.html", "index.htm", false},
        {"case counts", "Index.htm", "index.htm", false},
        {"bytes above 0x7F", "caf\xC3\xA9", "caf\xC3\xA9", true},
        {"bracket is literal", "[a]", "[a]", true},
        {"bracket is not a class", "[a]", "a", false},
        {"bracket range is not a class", "[a-z]*", "b.htm", false},
        {"backslash is literal", "a\\*", "a\\bc", true},
        {"backslash does not escape", "a\\*", "a*", false},
    });
}

// For `*ab` against `aab`, the star first takes nothing, the `a` fits and the `b` then meets the
// second `a`. The star has to take one more character, after which `ab` fits the rest.
TEST(MatchesWildcard, StarMatchesAnyRunAndQuestionMarkOneCharacter) {
    ExpectMatches({
        {"star matches empty", "*", "", true},
        {"star matches all", "*", "anything.htm", true},
        {"stars in a row", "***", "x", true},
        {"prefix", "a*", "abc", true},
        {"suffix", "*.htm", "index.htm", true},
        {"suffix must end the name", "*.htm", "index.html", false},
        {"star before a final star", "*.htm*", "index.html", true},
        {"inner star matches empty", "a*c", "ac", true},
        {"inner star needs the tail", "a*c", "ab", false},
        {"star retries after a false start", "*ab", "aab", true},
        {"several stars", "*a*b*c*", "xxaxxbxxcxx", true},
        {"several stars out of order", "*a*b*c*", "cba", false},
        {"question mark", "a?c", "abc", true},
        {"question mark needs a character", "?", "", false},
        {"question mark is exactly one", "a?c", "abbc", false},
        {"question marks and star", "??*", "ab", true},
        {"question marks longer than name", "??*", "a", false},
        {"star then question mark", "*?", "", false},
    });
}

// A star in the pattern must be recognised before characters are compared for equality. With `a*c`
// against `a*xc`, a matcher comparing first would use up both stars as equal characters, then meet
// `c` against `x` with no star to return to.
TEST(MatchesWildcard, NameMayHoldWildcardCharacters) {
    ExpectMatches({
        {"star in name under a star", "a*", "a*b", true},
        {"star leading both", "*a", "*ba", true},
        {"star facing star", "a*c", "a*xc", true},
        {"question mark in name", "?", "?", true},
        {"literal run around a star in name", "x*y", "x*y", true},
    });
}

// A backtracking matcher that retries every star against every split takes exponential time on
// these; a matcher with one resumption point stays linear in the name.
TEST(MatchesWildcard, PathologicalPatternsFinishQuickly) {
    // One long run of a single letter lets the pattern's `a`s fit at nearly every position, which
    // gives a backtracking matcher the largest number of splits to try.
    const std::string long_run(100000, 'a');
    // The steady clock is not moved by changes to the system time. One limit covers the four calls
    // together.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MatchesWildcard("*a*a*a*a*a*b", long_run));
    EXPECT_TRUE(MatchesWildcard("*a*a*a*a*a*a", long_run));
    EXPECT_FALSE(MatchesWildcard("*a*a*a*a*a*?b", long_run));
    EXPECT_TRUE(MatchesWildcard("*?*?*?*?*?", long_run));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptLimit);
}

}  // namespace
}  // namespace qv
