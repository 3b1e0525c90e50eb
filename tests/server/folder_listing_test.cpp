// Tests of the folder listing: which entries it shows, in which order, and a page whose names are
// escaped and whose links reach every entry through the decoding of targets.
#include "server/folder_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "server/percent_decoding.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

// Joins name and folder flag into one string, "alpha/" for a folder and "A.txt" for a file, so
// that a single vector comparison checks names, kinds and order together.
std::vector<std::string> Names(const std::vector<ListingEntry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const ListingEntry& entry : entries)
        names.push_back(entry.name + (entry.folder ? "/" : ""));
    return names;
}

// Gives each test its own root to list and a second directory beside it, where links can point to
// leave the root. Read wires both questions of the listing filter to these directories.
class FolderListing : public ::testing::Test {
  protected:
    std::vector<ListingEntry> Read(const std::string& folder) {
        // A temporary directory can itself lie behind a symlink. Resolving the root first keeps
        // the prefix comparison below from failing on a path that has been resolved.
        const std::string resolved = std::filesystem::canonical(root.path()).string();
        // The private file is recognised by device and inode, not by name, so another name for the
        // same file would match as well. When private.ini does not exist, stat fails and nothing
        // is held back.
        const ListingFilter filter{[this](dev_t device, ino_t inode) {
                                       struct stat st {};
                                       return stat((root / "private.ini").c_str(), &st) == 0 &&
                                              st.st_dev == device && st.st_ino == inode;
                                   },
                                   [resolved](std::string_view path) {
                                       // The slash is part of the prefix: with a root of /tmp/a,
                                       // the path /tmp/a/x passes and /tmp/ab/x does not.
                                       return path == resolved || path.starts_with(resolved + "/");
                                   }};
        // O_DIRECTORY makes the open fail on something that is no folder. The descriptor goes
        // straight into a UniqueFd, which the reader takes over.
        return ReadListingEntries(UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY)), filter);
    }

    test::TempDir root;
    test::TempDir outside;
};

TEST_F(FolderListing, ShowsReachableEntriesFoldersFirstInAnyLetterCase) {
    // Five of these thirteen names are expected in the listing. The private file, the hidden one,
    // those with a colon, asterisk, question mark, tab or backslash, and the lone byte 0xE9, which
    // is not valid UTF-8, must be left out.
    for (const char* name :
         {"b.txt", "A.txt", "c.TXT", "my photo.jpg", "\xC3\xA9t\xC3\xA9.html", "private.ini",
          ".hidden", "a:b", "a*b", "a?b", "tab\there", "back\\slash", "\xE9-not-utf8"}) {
        test::WriteFile(root / name, "12345");
    }
    test::MakeDirectories(root / "Zeta");
    test::MakeDirectories(root / "alpha");
    test::MakeDirectories(root / ".git");
    test::WriteFile(outside / "secret.txt", "secret");
    // Both links that leave the root, one to a file and one to a folder, must be missing from the
    // result, while the links that stay inside are listed as what they point to.
    std::filesystem::create_symlink(outside / "secret.txt", root / "link-out.txt");
    std::filesystem::create_symlink(outside.path(), root / "dir-out");
    // A relative link target is resolved from the directory that holds the link, so this one names
    // b.txt in the root.
    std::filesystem::create_symlink("b.txt", root / "link-in.txt");
    std::filesystem::create_symlink("alpha", root / "link-dir");
    std::filesystem::create_symlink("missing", root / "dangling");
    // A FIFO is neither a file nor a folder, and a plain open for reading would block on it until
    // a writer came.
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);

    const std::vector<ListingEntry> entries = Read(root.path());
    // Zeta comes after alpha although "Z" (0x5A) is less than "a" (0x61) as a byte, which shows
    // that the order ignores case. Links to folders stand among the folders.
    EXPECT_EQ(Names(entries),
              (std::vector<std::string>{"alpha/", "link-dir/", "Zeta/", "A.txt", "b.txt", "c.TXT",
                                        "link-in.txt", "my photo.jpg", "\xC3\xA9t\xC3\xA9.html"}));
    // Three folders come first, so index 3 is A.txt with the five bytes "12345".
    EXPECT_EQ(entries[3].size, 5);
    EXPECT_FALSE(entries[3].folder);
}

// Letters beyond ASCII sort in any letter case too, an E or O with its accent in either case.
TEST_F(FolderListing, SortsNamesBeyondAsciiInAnyLetterCase) {
    // The letter after the accented one decides. By bytes, \xC3\x89 (upper case) would put "n"
    // before the "m" and "p" that follow \xC3\xA9 (lower case); with case ignored the order is m,
    // n, p, and likewise k before l.
    for (const char* name : {"\xC3\x89n.txt", "\xC3\xA9m.txt", "\xC3\xA9p.txt", "\xC3\x96l.txt",
                             "\xC3\xB6k.txt", "Z.txt"}) {
        test::WriteFile(root / name, "x");
    }
    EXPECT_EQ(Names(Read(root.path())),
              (std::vector<std::string>{"Z.txt", "\xC3\xA9m.txt", "\xC3\x89n.txt", "\xC3\xA9p.txt",
                                        "\xC3\xB6k.txt", "\xC3\x96l.txt"}));
}

TEST_F(FolderListing, PageEscapesNamesAndItsLinksDecodeToThem) {
    // Each name holds a character with a meaning in a URL or in HTML: "#" starts a fragment, "%"
    // an escape, a quote could end the attribute and "<" open a tag.
    const std::vector<std::string> awkward = {
        "my photo.jpg",  "a#b.txt",       "100%.txt",  "a&b.txt",
        "quote\"d.txt",  "it's.txt",      "<tag>.txt", "\xC3\xA9t\xC3\xA9.txt",
        "plus+sign.txt", "semi;colon.txt"};
    for (const std::string& name : awkward) test::WriteFile(root / name, "x");
    test::MakeDirectories(root / "sub folder");

    const std::string top = ListingPage("/", Read(root.path())).Text();
    EXPECT_NE(top.find("<title>Index of /</title>"), std::string::npos);
    EXPECT_EQ(top.find("Parent folder"), std::string::npos);
    EXPECT_NE(top.find("<a href=\"sub%20folder/\">sub folder/</a>"), std::string::npos);
    EXPECT_NE(top.find("&lt;tag&gt;.txt"), std::string::npos);
    EXPECT_NE(top.find("a&amp;b.txt"), std::string::npos);
    EXPECT_NE(top.find("quote&quot;d.txt"), std::string::npos);
    EXPECT_EQ(top.find("<tag>"), std::string::npos);

    // Every link, decoded once as a request's target is, names its entry.
    std::vector<std::string> linked;
    const std::regex href("href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(top.begin(), top.end(), href); it != std::sregex_iterator();
         ++it) {
        // No HTML entities are undone here, so a link written with "&amp;" would not come out as
        // "a&b.txt" and the search below would fail.
        linked.push_back(PercentDecode((*it)[1].str()));
    }
    for (const std::string& name : awkward) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(linked.begin(), linked.end(), name), linked.end());
    }

    // An empty entry list is enough here, since the heading and the parent link come from the path
    // alone.
    const ListingPage inner("/sub folder/<x>/", {});
    EXPECT_NE(inner.Text().find("<h1>Index of /sub folder/&lt;x&gt;/</h1>"), std::string::npos);
    EXPECT_NE(inner.Text().find("<a href=\"../\">Parent folder</a>"), std::string::npos);
}

TEST_F(FolderListing, PiecesHoldTheWholePageAndItsAnnouncedLength) {
    // Three thousand rows make a page too long for one piece, which the count check below relies
    // on.
    for (int i = 0; i < 3000; ++i) test::WriteFile(root / ("file-" + std::to_string(i)), "");
    ListingPage page("/", Read(root.path()));
    // Text and length are read before TakePieces, so the comparison does not depend on what the
    // page still holds afterwards.
    const std::string whole = page.Text();
    EXPECT_EQ(page.Length(), whole.size());
    std::unique_ptr<PieceSource> pieces = page.TakePieces();
    std::string joined;
    std::string piece;
    int count = 0;
    // The bound of 1000 pieces ends the loop even if the source keeps returning pieces; the joined
    // text would then differ from the whole.
    while (pieces->Next(piece) == PieceSource::Step::kPiece && count < 1000) {
        EXPECT_LE(piece.size(), std::size_t{80} * 1024);
        joined += piece;
        ++count;
    }
    EXPECT_GT(count, 1);
    EXPECT_EQ(joined, whole);
}

}  // namespace
}  // namespace qv
