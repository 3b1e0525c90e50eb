// Tests of a folder's ZIP archive: what it holds, read back by Python's zipfile and unzip; files
// changed after the listing; members and archives past 4 GiB; a source given up midway.
#include "server/answer/zip_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/kit/child_process.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Prints each member as "M <name in hex> <contents in hex>", then what testzip found, then END.
constexpr const char* kListMembers = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        data = z.read(info) if info.file_size < 65536 else b''
        print('M', info.filename.encode('utf-8').hex(), data.hex(), flush=True)
    print('T', z.testzip(), flush=True)
print('END', flush=True)
)";

UniqueFd OpenFolder(const std::string& path) {
    return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Lets through what lies within `root`, and calls private the file `private_path` names.
ListingFilter FilterFor(const std::string& root, const std::string& private_path = "") {
    struct stat st {};
    const bool has_private = !private_path.empty() && stat(private_path.c_str(), &st) == 0;
    return ListingFilter{[has_private, st](dev_t dev, ino_t ino) {
                             return has_private && dev == st.st_dev && ino == st.st_ino;
                         },
                         [root](std::string_view path) { return path.starts_with(root + "/"); }};
}

// Writes what `source` gives to `path`, leaving holes for runs of zeros so that the archive of a
// sparse file takes no room either. Returns the last step, kEnd when the archive is complete.
PieceSource::Step WriteArchive(PieceSource& source, const std::string& path,
                               std::size_t max_pieces = 1'000'000) {
    const UniqueFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::string piece;
    off_t length = 0;
    PieceSource::Step step = PieceSource::Step::kFailed;
    for (std::size_t i = 0; i < max_pieces; ++i) {
        step = source.Next(piece);
        if (step != PieceSource::Step::kPiece) break;
        EXPECT_FALSE(piece.empty());
        if (piece.find_first_not_of('\0') != std::string::npos) {
            EXPECT_EQ(pwrite(out.Get(), piece.data(), piece.size(), length),
                      static_cast<ssize_t>(piece.size()));
        }
        length += static_cast<off_t>(piece.size());
    }
    EXPECT_EQ(ftruncate(out.Get(), length), 0);
    return step;
}

struct ReadBack {
    // Each member's name and contents (empty for a large one).
    std::map<std::string, std::string> members;
    std::string testzip;
    bool unzip_ok = false;
};

std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// Reads the archive at `path` with Python's zipfile and, unless told not to, tests it with unzip.
ReadBack ReadArchive(const std::string& path, bool with_unzip = true) {
    constexpr std::chrono::milliseconds kTimeout = 60s;
    ReadBack back;
    test::ChildProcess python("/usr/bin/python3", {"-c", kListMembers, path});
    EXPECT_TRUE(python.WaitForLine("END", kTimeout).has_value());
    for (const std::string& line : python.StdoutLines()) {
        if (line.starts_with("T ")) back.testzip = line.substr(2);
        if (!line.starts_with("M ")) continue;
        const std::size_t gap = line.find(' ', 2);
        back.members[FromHex(line.substr(2, gap - 2))] = FromHex(line.substr(gap + 1));
    }
    for (const std::string& line : python.StderrLines()) ADD_FAILURE() << "zipfile: " << line;
    if (!with_unzip) return back;
    test::ChildProcess unzip("/usr/bin/unzip", {"-tq", path});
    const std::optional<int> status = unzip.Wait(kTimeout);
    back.unzip_ok = status == 0;
    return back;
}

class ZipStreamTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    const std::string site = dir / "site";
    const std::string archive = dir / "archive.zip";
};

TEST_F(ZipStreamTest, HoldsWhatTheListingsShowRecursivelyByteForByte) {
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
    test::WriteFile(site + "/hello.txt", "hello\n");
    test::WriteFile(site + "/.hidden", "dot-file");
    test::WriteFile(site + "/a/inner.bin", all_bytes);
    test::WriteFile(site + "/a/b/deep.txt", "deep");
    test::WriteFile(site + "/Grüße-日本.txt", "utf-8 name");
    test::WriteFile(site + "/secret.txt", "private");
    test::WriteFile(dir / "outside.txt", "outside");
    test::MakeDirectories(site + "/empty");
    ASSERT_EQ(symlink("a/inner.bin", (site + "/inside-link").c_str()), 0);
    ASSERT_EQ(symlink("../outside.txt", (site + "/outside-link").c_str()), 0);
    // Within the server directory, but outside the archived folder.
    ASSERT_EQ(symlink("../../outside.txt", (site + "/a/up-and-out").c_str()), 0);
    // A folder within its own path would never end.
    ASSERT_EQ(symlink("..", (site + "/a/up").c_str()), 0);
    ASSERT_EQ(mkfifo((site + "/fifo").c_str(), 0600), 0);

    ZipStream source(OpenFolder(site), FilterFor(dir.path(), site + "/secret.txt"));
    ASSERT_EQ(WriteArchive(source, archive), PieceSource::Step::kEnd);
    const ReadBack back = ReadArchive(archive);

    const std::map<std::string, std::string> expected = {
        {"a/", ""},
        {"a/b/", ""},
        {"a/b/deep.txt", "deep"},
        {"a/inner.bin", all_bytes},
        {"empty/", ""},
        {"Grüße-日本.txt", "utf-8 name"},
        {"hello.txt", "hello\n"},
        {"inside-link", all_bytes},
    };
    EXPECT_EQ(back.members, expected);
    EXPECT_EQ(back.testzip, "None");
    EXPECT_TRUE(back.unzip_ok);
}

TEST_F(ZipStreamTest, EmptyFolderGivesAnEmptyArchive) {
    test::MakeDirectories(site);
    ZipStream source(OpenFolder(site), FilterFor(dir.path()));
    ASSERT_EQ(WriteArchive(source, archive), PieceSource::Step::kEnd);
    EXPECT_EQ(test::ReadFile(archive).size(), 22U) << "only the end record";
    EXPECT_TRUE(ReadArchive(archive).members.empty());
}

TEST_F(ZipStreamTest, AFileChangedAfterTheListingIsStoredAsRead) {
    const std::string bytes(100'000, 'x');
    test::WriteFile(site + "/a-shrinks", bytes);
    test::WriteFile(site + "/b-goes", "gone before it is opened");
    test::WriteFile(site + "/c-stays", "stays");
    ZipLimits limits;
    limits.piece_size = 4096;
    ZipStream source(OpenFolder(site), FilterFor(dir.path()), limits);
    std::string piece;
    ASSERT_EQ(source.Next(piece), PieceSource::Step::kPiece);
    ASSERT_EQ(truncate((site + "/a-shrinks").c_str(), 10'000), 0);
    ASSERT_EQ(unlink((site + "/b-goes").c_str()), 0);

    const UniqueFd out(open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::size_t pieces = 0;
    do {
        ASSERT_EQ(write(out.Get(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        EXPECT_LE(piece.size(), limits.piece_size + 1024) << "a piece stays near its size";
    } while (source.Next(piece) == PieceSource::Step::kPiece && ++pieces < 1000);

    const ReadBack back = ReadArchive(archive);
    const std::map<std::string, std::string> expected = {{"a-shrinks", bytes.substr(0, 10'000)},
                                                         {"c-stays", "stays"}};
    EXPECT_EQ(back.members, expected);
    EXPECT_TRUE(back.unzip_ok);
}

// A member past 4 GiB takes ZIP64 sizes, and the member after it and the index a ZIP64 offset,
// so every ZIP64 record is read back. Only zipfile reads it here: unzip takes some 20 seconds to
// test 4.5 GiB; it reads the ZIP64 end records in the test of many entries.
TEST_F(ZipStreamTest, MembersAndArchivesPast4GiBUseZip64) {
#if defined(__SANITIZE_ADDRESS__)
    // Checking 4.5 GiB through the sanitizers takes over a minute; the optimised build runs it.
    GTEST_SKIP() << "4.5 GiB are checked by the optimised build";
#endif
    constexpr off_t kBig = off_t{9} * 512 * 1024 * 1024;  // 4.5 GiB, sparse
    test::MakeDirectories(site);
    {
        const UniqueFd big(open((site + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(ftruncate(big.Get(), kBig), 0);
        ASSERT_EQ(pwrite(big.Get(), "end", 3, kBig - 3), 3);
    }
    test::WriteFile(site + "/small.txt", "after the big one");
    ZipStream source(OpenFolder(site), FilterFor(dir.path()));
    ASSERT_EQ(WriteArchive(source, archive, 100'000), PieceSource::Step::kEnd);

    const ReadBack back = ReadArchive(archive, false);
    ASSERT_EQ(back.members.size(), 2U);
    EXPECT_EQ(back.members.at("small.txt"), "after the big one");
    EXPECT_EQ(back.testzip, "None") << "the big member's CRC-32 and size hold";
}

// 65,536 entries no longer fit the end record's counts: the ZIP64 end records hold them.
TEST_F(ZipStreamTest, ArchivesPast65535EntriesUseZip64EndRecords) {
    constexpr int kFiles = 65'536;
    test::MakeDirectories(site);
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = site + "/" + std::to_string(i);
        ASSERT_TRUE(UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)));
    }
    ZipStream source(OpenFolder(site), FilterFor(dir.path()));
    ASSERT_EQ(WriteArchive(source, archive), PieceSource::Step::kEnd);
    const ReadBack back = ReadArchive(archive);
    EXPECT_EQ(back.members.size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(back.testzip, "None");
    EXPECT_TRUE(back.unzip_ok);
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    DIR* const fds = opendir("/proc/self/fd");
    while (fds != nullptr && readdir(fds) != nullptr) ++count;
    if (fds != nullptr) closedir(fds);
    return count;
}

TEST_F(ZipStreamTest, ASourceGivenUpMidwayLeavesNoDescriptorOpen) {
    test::WriteFile(site + "/a/b/c/file.bin", std::string(100'000, 'z'));
    const std::size_t before = OpenDescriptors();
    {
        ZipLimits limits;
        limits.piece_size = 4096;
        ZipStream source(OpenFolder(site), FilterFor(dir.path()), limits);
        std::string piece;
        ASSERT_EQ(source.Next(piece), PieceSource::Step::kPiece);
        ASSERT_EQ(source.Next(piece), PieceSource::Step::kPiece);
        EXPECT_GE(OpenDescriptors(), before + 5) << "four levels and the file are open";
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ZipStreamTest, FailsWhenTheIndexWouldPassItsLimit) {
    for (int i = 0; i < 20; ++i) test::WriteFile(site + "/file" + std::to_string(i), "x");
    ZipLimits limits;
    limits.max_index_bytes = 500;
    ZipStream source(OpenFolder(site), FilterFor(dir.path()), limits);
    EXPECT_EQ(WriteArchive(source, archive), PieceSource::Step::kFailed);
}

TEST(ZipLink, NamesTheFolderAndItsArchive) {
    struct Case {
        std::string_view shown_path;
        std::string_view href;
        std::string_view file_name;
    };
    const Case cases[] = {
        {"/", "/?zip", "site.zip"},
        {"/photos/", "/photos/?zip", "photos.zip"},
        {"/a b/Grüße/", "/a%20b/Gr%C3%BC%C3%9Fe/?zip", "Grüße.zip"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZipHref(c.shown_path), c.href) << c.shown_path;
        EXPECT_EQ(ZipFileName(c.shown_path), c.file_name) << c.shown_path;
    }
}

}  // namespace
}  // namespace qv
