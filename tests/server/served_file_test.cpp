// Tests of lookups beneath the server directory: links whose target stays inside are followed,
// whichever way they are written, and nothing outside is ever opened, on kernels with openat2
// and on the lookup that stands in for it.
#include "server/answer/served_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/kit/random_bytes.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using test::RandomBytes;
using test::TempDir;
using test::WriteFile;
using Kind = ServedFile::Kind;

bool NothingPrivate(dev_t, ino_t) { return false; }

// A base folder with the server directory "root" and a folder "outside" beside it.
class ServedFileLinks : public ::testing::TestWithParam<ServedDirectory::Containment> {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        WriteFile(root + "/index.html", "home");
        WriteFile(root + "/sub/page.html", "in sub");
        WriteFile(outside + "/secret.html", "secret");
        fs::create_symlink(root + "/index.html", outside + "/back.html");
        const auto link = [this](const std::string& target, const std::string& name) {
            fs::create_symlink(target, root + "/" + name);
        };
        link(root + "/sub/page.html", "absolute.html");
        link("../root/sub/page.html", "up.html");
        link("../../root/index.html", "sub/up-twice.html");
        link("sub/page.html", "relative.html");
        link(root + "/sub", "absolute-dir");
        link("../root", "up-dir");
        link(root, "self");
        link(outside + "/back.html", "round-trip.html");
        link(base / "root-link/index.html", "through-linked-root.html");
        link(outside + "/secret.html", "out.html");
        link("../outside/secret.html", "up-out.html");
        link(outside, "out-dir");
        link("../outside", "up-out-dir");
        link(root + "/nope.html", "dangling.html");
        link("/dev/null", "device.html");
        link("loop.html", "loop.html");
        link(root + "/sub", "a-directory.html");
        fs::create_symlink(root, base / "root-link");
    }

    ServedFile Open(const std::string& root_path, const std::string& relative) {
        return directory.Open(root_path, relative, NothingPrivate);
    }

    TempDir base;
    const std::string root = base / "root";
    const std::string outside = base / "outside";
    ServedDirectory directory{GetParam()};
};

TEST_P(ServedFileLinks, FollowsLinksWhoseTargetStaysInside) {
    const struct {
        const char* relative;
        std::string content;
    } rows[] = {
        {"absolute.html", "in sub"},          {"up.html", "in sub"},
        {"sub/up-twice.html", "home"},        {"relative.html", "in sub"},
        {"absolute-dir/page.html", "in sub"}, {"up-dir/sub/page.html", "in sub"},
        {"self/sub/page.html", "in sub"},     {"round-trip.html", "home"},
        {"through-linked-root.html", "home"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.relative);
        const ServedFile file = Open(root, row.relative);
        EXPECT_EQ(file.kind, Kind::kPage);
        EXPECT_EQ(file.content, row.content);
    }
}

TEST_P(ServedFileLinks, NothingOutsideOrBesidesRegularFilesIsFound) {
    for (const char* relative :
         {"out.html", "up-out.html", "out-dir/secret.html", "up-out-dir/secret.html",
          "dangling.html", "device.html", "loop.html", "a-directory.html", "../outside/secret.html",
          "self/../../outside/secret.html"}) {
        SCOPED_TRACE(relative);
        const ServedFile file = Open(root, relative);
        EXPECT_EQ(file.kind, Kind::kMissing);
        EXPECT_EQ(file.content, "");
        EXPECT_FALSE(file.fd.IsOpen());
    }
}

// The server directory named through a link is the directory the link names, and links written
// with either name stay inside it.
TEST_P(ServedFileLinks, TheDirectoryMayBeNamedThroughALink) {
    const std::string linked_root = base / "root-link";
    for (const char* relative : {"absolute.html", "up.html", "through-linked-root.html"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(Open(linked_root, relative).kind, Kind::kPage);
    }
    EXPECT_EQ(Open(linked_root, "out.html").kind, Kind::kMissing);
}

// A private file stays private when it is reached through a link that leaves and re-enters.
TEST_P(ServedFileLinks, APrivateFileIsMissingThroughEveryLink) {
    struct stat st {};
    ASSERT_EQ(stat((root + "/sub/page.html").c_str(), &st), 0);
    const auto is_page = [&st](dev_t device, ino_t inode) {
        return device == st.st_dev && inode == st.st_ino;
    };
    for (const char* relative :
         {"sub/page.html", "absolute.html", "up.html", "absolute-dir/page.html"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(directory.Open(root, relative, is_page).kind, Kind::kMissing);
    }
}

// Random bytes of every value but NUL, so only the bytes a case places decide the kind.
std::string TextBytes(std::size_t size, unsigned seed) {
    std::string bytes = RandomBytes(size, seed);
    for (char& c : bytes) {
        if (c == '\0') c = 'n';
    }
    return bytes;
}

// A page comes back byte for byte at every size up to the limit, a NUL among the first bytes
// makes the file binary, and a larger file is handed over open, unread.
TEST(ServedFileReading, PagesAreReadWholeAndFilesAreSortedByTheirBytes) {
    const std::size_t limit = static_cast<std::size_t>(kMaxPageSize);
    std::string nul_last_probed = TextBytes(20000, 3);
    nul_last_probed[kBinaryProbeSize - 1] = '\0';
    std::string nul_past_probe = TextBytes(20000, 4);
    nul_past_probe[kBinaryProbeSize] = '\0';
    const struct {
        const char* name;
        std::string bytes;
        Kind kind;
    } rows[] = {
        {"empty", "", Kind::kPage},
        {"one byte", "x", Kind::kPage},
        {"a page of 100 KiB", TextBytes(std::size_t{100} * 1024, 1), Kind::kPage},
        {"a page at the limit", TextBytes(limit, 2), Kind::kPage},
        {"one byte past the limit", TextBytes(limit + 1, 5), Kind::kLarge},
        {"a NUL as the last byte probed", nul_last_probed, Kind::kBinary},
        {"a NUL just past the probe", nul_past_probe, Kind::kPage},
        {"a NUL first", std::string(1, '\0') + "rest", Kind::kBinary},
    };
    TempDir base;
    ServedDirectory directory;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(base / "file.html", row.bytes);
        const ServedFile file = directory.Open(base.path(), "file.html", NothingPrivate);
        ASSERT_EQ(file.kind, row.kind);
        EXPECT_EQ(file.size, static_cast<off_t>(row.bytes.size()));
        if (row.kind == Kind::kPage) {
            EXPECT_TRUE(file.content == row.bytes) << "the page read differs from the file";
            EXPECT_FALSE(file.fd.IsOpen());
        } else {
            EXPECT_TRUE(file.content.empty());
            EXPECT_TRUE(file.fd.IsOpen());
        }
    }
}

// Each request reads the file as it is now: a page rewritten shorter, longer or with other bytes
// is read with exactly its new bytes, never with any left from an earlier read.
TEST(ServedFileReading, EachReadHasTheFileAsItIsNow) {
    TempDir base;
    ServedDirectory directory;
    const std::string versions[] = {TextBytes(60000, 6), "short", TextBytes(60001, 7), ""};
    for (const std::string& version : versions) {
        SCOPED_TRACE(version.size());
        WriteFile(base / "page.html", version);
        const ServedFile file = directory.Open(base.path(), "page.html", NothingPrivate);
        ASSERT_EQ(file.kind, Kind::kPage);
        EXPECT_TRUE(file.content == version);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLookups, ServedFileLinks,
                         ::testing::Values(ServedDirectory::Containment::kKernelWherePossible,
                                           ServedDirectory::Containment::kCheckAfterOpen),
                         [](const auto& param_info) {
                             return param_info.param ==
                                            ServedDirectory::Containment::kKernelWherePossible
                                        ? std::string("Openat2")
                                        : std::string("WithoutOpenat2");
                         });

}  // namespace
}  // namespace qv
