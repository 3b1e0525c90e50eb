// Tests of the folder listing: which entries it shows, in which order, and a page whose names are
// escaped and whose links reach every entry through the decoding of targets.
#include "server/http/folder_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "server/http/percent_decoding.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

// Marks folders with a trailing slash, so that one comparison of lists checks names, order and
// kind together.
std::vector<std::string> Names(const std::vector<ListingEntry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const ListingEntry& entry : entries)
        names.push_back(entry.name + (entry.folder ? "/" : ""));
    return names;
}

// Gives each test an empty folder to list and a second one beside it, for links that lead out of
// the listed tree.
class FolderListing : public ::testing::Test {
  protected:
    // Builds the two questions the listing asks about an entry: is it the private file, and does
    // its path lie within the root. The first lambda holds this, so the filter must not outlive
    // the fixture; the second owns its copy of the resolved path.
    ListingFilter filter() {
        // The temporary directory may itself be reached through a link, so its real path is taken
        // for the comparison of prefixes below.
        const std::string resolved = std::filesystem::canonical(root.path()).string();
        return ListingFilter{[this](dev_t device, ino_t inode) {
                                 struct stat st {};
                                 // Compares device and inode instead of the name, so the same file
                                 // under another name matches too. In tests that create no
                                 // private.ini, stat fails and nothing is private.
                                 return stat((root / "private.ini").c_str(), &st) == 0 &&
                                        st.st_dev == device && st.st_ino == inode;
                             },
                             [resolved](std::string_view path) {
                                 // The slash keeps out siblings that share the beginning of the
                                 // name: with a root of /tmp/a, /tmp/a/x is inside and /tmp/ab is
                                 // not.
                                 return path == resolved || path.starts_with(resolved + "/");
                             }};
    }
    // The folder's entries without a limit, copied out.
    std::vector<ListingEntry> Read(const std::string& folder) {
        const std::optional<ListingSnapshot> snapshot =
            ReadListingSnapshot(UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY)), filter(),
                                ListingLimits{std::numeric_limits<std::size_t>::max()});
        std::vector<ListingEntry> entries;
        // A folder that could not be read gives an empty list, which then fails the caller's
        // comparison of names.
        if (!snapshot) return entries;
        for (std::size_t i = 0; i < snapshot->Count(); ++i) {
            const ListingSnapshot::Entry entry = snapshot->At(i);
            // The snapshot ends with this function, so each name is copied into a string of its
            // own.
            entries.push_back(
                ListingEntry{std::string(entry.name), entry.folder, entry.size, entry.modified});
        }
        return entries;
    }

    test::TempDir root;
    test::TempDir outside;
};

TEST_F(FolderListing, ShowsReachableEntriesFoldersFirstInAnyLetterCase) {
    // The names up to the accented one are to be listed. The rest are to be left out: the private
    // file, a dot name, names with a colon, star, question mark, tab or backslash, and one that is
    // not valid UTF-8.
    for (const char* name :
         {"b.txt", "A.txt", "c.TXT", "my photo.jpg", "\xC3\xA9t\xC3\xA9.html", "private.ini",
          ".hidden", "a:b", "a*b", "a?b", "tab\there", "back\\slash", "\xE9-not-utf8"}) {
        test::WriteFile(root / name, "12345");
    }
    test::MakeDirectories(root / "Zeta");
    test::MakeDirectories(root / "alpha");
    test::MakeDirectories(root / ".git");
    test::WriteFile(outside / "secret.txt", "secret");
    // These two links resolve outside the root, so neither the file nor the folder may show.
    std::filesystem::create_symlink(outside / "secret.txt", root / "link-out.txt");
    std::filesystem::create_symlink(outside.path(), root / "dir-out");
    // Relative targets resolve from the folder that holds the link, so these two stay inside the
    // root and are listed, link-dir among the folders.
    std::filesystem::create_symlink("b.txt", root / "link-in.txt");
    std::filesystem::create_symlink("alpha", root / "link-dir");
    // A link without a target, and below it a FIFO, which is neither a file nor a folder; both are
    // left out.
    std::filesystem::create_symlink("missing", root / "dangling");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);

    const std::vector<ListingEntry> entries = Read(root.path());
    // Plain byte order would put "Zeta" before "alpha", as capitals come first in ASCII. Here
    // folders lead, and case is ignored within each group.
    EXPECT_EQ(Names(entries),
              (std::vector<std::string>{"alpha/", "link-dir/", "Zeta/", "A.txt", "b.txt", "c.TXT",
                                        "link-in.txt", "my photo.jpg", "\xC3\xA9t\xC3\xA9.html"}));
    // Index 3 is A.txt, the first entry after the three folders, with the 5 bytes written above.
    EXPECT_EQ(entries[3].size, 5);
    EXPECT_FALSE(entries[3].folder);
}

// Letters beyond ASCII sort in any letter case too, an E or O with its accent in either case.
TEST_F(FolderListing, SortsNamesBeyondAsciiInAnyLetterCase) {
    for (const char* name : {"\xC3\x89n.txt", "\xC3\xA9m.txt", "\xC3\xA9p.txt", "\xC3\x96l.txt",
                             "\xC3\xB6k.txt", "Z.txt"}) {
        test::WriteFile(root / name, "x");
    }
    EXPECT_EQ(Names(Read(root.path())),
              (std::vector<std::string>{"Z.txt", "\xC3\xA9m.txt", "\xC3\x89n.txt", "\xC3\xA9p.txt",
                                        "\xC3\xB6k.txt", "\xC3\x96l.txt"}));
}

TEST_F(FolderListing, PageEscapesNamesAndItsLinksDecodeToThem) {
    // Each name holds a character that means something in HTML or in an address, or a byte beyond
    // ASCII. "100%.txt" fails if the percent sign is not encoded itself, and "plus+sign.txt" fails
    // if a plus is turned into a blank.
    const std::vector<std::string> awkward = {
        "my photo.jpg",  "a#b.txt",       "100%.txt",  "a&b.txt",
        "quote\"d.txt",  "it's.txt",      "<tag>.txt", "\xC3\xA9t\xC3\xA9.txt",
        "plus+sign.txt", "semi;colon.txt"};
    for (const std::string& name : awkward) test::WriteFile(root / name, "x");
    test::MakeDirectories(root / "sub folder");

    const std::string top = ListingPage("/", Read(root.path())).Text();
    EXPECT_NE(top.find("<title>Index of /</title>"), std::string::npos);
    // The top folder has nothing above it to link to; the inner page below must have the link.
    EXPECT_EQ(top.find("Parent folder"), std::string::npos);
    EXPECT_NE(top.find("<a href=\"sub%20folder/\">sub folder/</a>"), std::string::npos);
    EXPECT_NE(top.find("&lt;tag&gt;.txt"), std::string::npos);
    EXPECT_NE(top.find("a&amp;b.txt"), std::string::npos);
    EXPECT_NE(top.find("quote&quot;d.txt"), std::string::npos);
    EXPECT_EQ(top.find("<tag>"), std::string::npos);

    // Every link, decoded once as a request's target is, names its entry.
    std::vector<std::string> linked;
    // Reads up to the next double quote, so a quote left bare inside a name would cut its link
    // short and the name would be missed.
    const std::regex href("href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(top.begin(), top.end(), href); it != std::sregex_iterator();
         ++it) {
        // The attribute is decoded without undoing HTML escapes first, so an ampersand in a name
        // has to be written as %26 in the link, not as an entity.
        linked.push_back(PercentDecode((*it)[1].str()));
    }
    for (const std::string& name : awkward) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(linked.begin(), linked.end(), name), linked.end());
    }

    // A page can be made without entries. Its path goes into the heading and needs the same
    // escaping as names do.
    const ListingPage inner("/sub folder/<x>/", {});
    EXPECT_NE(inner.Text().find("<h1>Index of /sub folder/&lt;x&gt;/</h1>"), std::string::npos);
    EXPECT_NE(inner.Text().find("<a href=\"../\">Parent folder</a>"), std::string::npos);
}

TEST_F(FolderListing, PiecesHoldTheWholePageAndItsAnnouncedLength) {
    // A row for a four-digit name takes 91 bytes, so 3000 rows come to about 270 KB, more than
    // three pieces of 80 KiB can hold.
    for (int i = 0; i < 3000; ++i) test::WriteFile(root / ("file-" + std::to_string(i)), "");
    ListingPage page("/", Read(root.path()));
    // Text and length are taken before TakePieces, so the check does not rest on what that call
    // leaves in the page.
    const std::string whole = page.Text();
    EXPECT_EQ(page.Length(), whole.size());
    std::unique_ptr<PieceSource> pieces = page.TakePieces();
    std::string joined;
    std::string piece;
    int count = 0;
    // The limit of 1000 turns a source that never ends into a failed comparison instead of a hang.
    // The same string is passed each time, so Next has to replace its content; appending would
    // repeat earlier pieces in the joined text.
    while (pieces->Next(piece) == PieceSource::Step::kPiece && count < 1000) {
        EXPECT_LE(piece.size(), std::size_t{80} * 1024);
        joined += piece;
        ++count;
    }
    EXPECT_GT(count, 1);
    EXPECT_EQ(joined, whole);
}

// The page of a small folder, byte for byte as it has always been given.
TEST_F(FolderListing, PageOfASmallFolderIsByteExact) {
    test::MakeDirectories(root / "docs");
    test::WriteFile(root / "a.txt", "12345");
    test::WriteFile(root / "B&b <1>.txt", std::string(1234, 'x'));
    test::WriteFile(root / "\xC3\xA9t\xC3\xA9.txt", "");
    // Each pair holds the access time and the modification time. The first is 05:06:07, and the
    // page drops the seconds. The second is one second before the year 2000, so rounding up to the
    // minute would show the wrong year.
    const timespec march[2] = {{1614834367, 0}, {1614834367, 0}};
    const timespec before_2000[2] = {{946684799, 0}, {946684799, 0}};
    // The times are set once everything has been written, since writing a file would move its
    // modification time again.
    for (const char* name : {"docs", "a.txt", "B&b <1>.txt"}) {
        ASSERT_EQ(utimensat(AT_FDCWD, (root / name).c_str(), march, 0), 0);
    }
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "\xC3\xA9t\xC3\xA9.txt").c_str(), before_2000, 0), 0);
    // A name appears in two forms in its row: percent-encoded in the link, and in the text as
    // UTF-8 with only its HTML characters escaped. A folder shows a dash for its size, and 1234 is
    // printed without a separator.
    const std::string expected =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Index of /sub/</title>\n</head>\n<body>\n<h1>Index of /sub/</h1>\n<table>\n"
        "<tr><th>Name</th><th>Size</th><th>Modified</th></tr>\n"
        "<tr><td><a href=\"../\">Parent folder</a></td><td></td><td></td></tr>\n"
        "<tr><td><a href=\"docs/\">docs/</a></td><td>-</td><td>2021-03-04 05:06 UTC</td></tr>\n"
        "<tr><td><a href=\"a.txt\">a.txt</a></td><td>5</td><td>2021-03-04 05:06 UTC</td></tr>\n"
        "<tr><td><a href=\"B%26b%20%3C1%3E.txt\">B&amp;b &lt;1&gt;.txt</a></td><td>1234</td>"
        "<td>2021-03-04 05:06 UTC</td></tr>\n"
        "<tr><td><a href=\"%C3%A9t%C3%A9.txt\">\xC3\xA9t\xC3\xA9.txt</a></td><td>0</td>"
        "<td>1999-12-31 23:59 UTC</td></tr>\n"
        "</table>\n</body>\n</html>\n";
    EXPECT_EQ(ListingPage("/sub/", Read(root.path())).Text(), expected);
    // The same folder through the shared listing and its default limits must give the same bytes
    // as the page built from copied entries.
    ListingPage shared = ListingPage::Of(
        "/sub/", ListFolder(UniqueFd(open(root.path().c_str(), O_RDONLY | O_DIRECTORY)), filter(),
                            ListingLimits{}));
    EXPECT_EQ(shared.Length(), expected.size());
    EXPECT_EQ(shared.Text(), expected);
}

// A page of known entries keeps them as given and in their order, an empty name first or a name
// longer than a block of names among them.
TEST_F(FolderListing, APageOfGivenEntriesKeepsThemInTheirOrder) {
    // The order breaks the sorting rules on purpose, with a folder after a file and "A" last, so
    // any sorting on the way would show.
    const std::vector<ListingEntry> entries = {{"", false, 1, 10},
                                               {"z", true, 0, 20},
                                               {std::string(5000, 'n'), false, 2, 30},
                                               {"\xC3\xA9", false, 3, 40},
                                               {"A", false, 4, 50}};
    const std::shared_ptr<const ListedFolder> listed = ListedFolderOf(ListingSnapshot::Of(entries));
    ASSERT_EQ(listed->snapshot.Count(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const ListingSnapshot::Entry entry = listed->snapshot.At(i);
        EXPECT_EQ(entry.name, entries[i].name);
        EXPECT_EQ(entry.folder, entries[i].folder);
        EXPECT_EQ(entry.size, entries[i].size);
        EXPECT_EQ(entry.modified, entries[i].modified);
    }
    // The announced length must also hold for a page with an empty name and one of 5000 bytes.
    const ListingPage page("/", entries);
    EXPECT_EQ(page.Length(), page.Text().size());
}

// Past the limit on entries, the first in the listing's order are listed and the rest counted
// below the table; up to the limit the page is as without one.
TEST_F(FolderListing, PastTheLimitTheFirstEntriesAreListedAndTheRestCounted) {
    // Holds the expected order of all 12 entries; each row compares its listing with the beginning
    // of this list.
    std::vector<std::string> sorted = {"d1/", "D2/"};
    for (const char* name : {"d1", "D2"}) test::MakeDirectories(root / name);
    for (int i = 0; i < 10; ++i) {
        // Gives f0, F1, f2 and so on up to F9. Under byte order the capitals would come first, and
        // a limit would then keep the wrong entries.
        const std::string name = (i % 2 == 0 ? "f" : "F") + std::to_string(i);
        test::WriteFile(root / name, "x");
        sorted.push_back(name);
    }
    // The count below the table is 12 less the limit: 11 leaves one and takes the singular, 3
    // leaves 9, and 0 leaves all 12. A limit equal to the number of entries adds no line.
    const struct {
        const char* name;
        std::size_t limit;
        const char* left_out_line;
    } rows[] = {
        {"no limit reached", 12, nullptr},
        {"one left out", 11, "<p>1 more entry is not listed.</p>\n"},
        {"most left out, thinned while read", 3, "<p>9 more entries are not listed.</p>\n"},
        {"nothing listed", 0, "<p>12 more entries are not listed.</p>\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<const ListedFolder> listed =
            ListFolder(UniqueFd(open(root.path().c_str(), O_RDONLY | O_DIRECTORY)), filter(),
                       ListingLimits{row.limit});
        // Ends the test here if the folder could not be read, since the listing is dereferenced
        // next.
        ASSERT_NE(listed, nullptr);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < listed->snapshot.Count(); ++i) {
            const ListingSnapshot::Entry entry = listed->snapshot.At(i);
            names.push_back(std::string(entry.name) + (entry.folder ? "/" : ""));
        }
        // The limit must not exceed the 12 expected names, or the end iterator would run past the
        // list.
        EXPECT_EQ(names, std::vector<std::string>(sorted.begin(), sorted.begin() + row.limit));
        const ListingPage page = ListingPage::Of("/", listed);
        const std::string text = page.Text();
        EXPECT_EQ(page.Length(), text.size());
        // Starting from the closing table tag also shows that nothing stands there when no entry
        // was left out.
        const std::string end = std::string("</table>\n") +
                                (row.left_out_line ? row.left_out_line : "") + "</body>\n</html>\n";
        EXPECT_TRUE(text.ends_with(end))
            << text.substr(text.size() - std::min<std::size_t>(80, text.size()));
    }
}

// Every page of one listing gives out its rows from the one shared copy, and lets it go at its
// last piece or when the connection drops it halfway.
TEST_F(FolderListing, PagesShareOneListingAndLetItGo) {
    for (int i = 0; i < 3000; ++i) test::WriteFile(root / ("file-" + std::to_string(i)), "");
    std::shared_ptr<const ListedFolder> listed = ListFolder(
        UniqueFd(open(root.path().c_str(), O_RDONLY | O_DIRECTORY)), filter(), ListingLimits{});
    // This page is a temporary, gone at the end of the statement, so it adds nothing to the use
    // count checked below.
    const std::string whole = ListingPage::Of("/", listed).Text();
    std::unique_ptr<PieceSource> drained = ListingPage::Of("/", listed).TakePieces();
    std::unique_ptr<PieceSource> dropped = ListingPage::Of("/", listed).TakePieces();
    // One reference is held here and one by each of the two sources; the pages they were taken
    // from are already gone.
    EXPECT_EQ(listed.use_count(), 3);
    std::string piece;
    // The page is longer than one piece, so the source still has rows to give when it is dropped.
    ASSERT_EQ(dropped->Next(piece), PieceSource::Step::kPiece);
    dropped.reset();
    EXPECT_EQ(listed.use_count(), 2);
    std::string joined;
    // Nothing is expected of the other source's early end here: the remaining one must still give
    // the whole page.
    for (int count = 0; count < 1000 && drained->Next(piece) == PieceSource::Step::kPiece;
         ++count) {
        joined += piece;
    }
    EXPECT_EQ(joined, whole);
    // The drained source still exists at this point, so it has let go of the listing by itself,
    // not through its destructor.
    EXPECT_EQ(listed.use_count(), 1);
}

// The ZIP link is one line of the head, above the table, with its address escaped for the
// attribute; a page without it is the same page but for that line, in its text and its length.
TEST_F(FolderListing, AZipLinkAddsOneLineAboveTheTableAndNothingElse) {
    test::WriteFile(root / "a.txt", "a");
    std::shared_ptr<const ListedFolder> listed = ListFolder(
        UniqueFd(open(root.path().c_str(), O_RDONLY | O_DIRECTORY)), filter(), ListingLimits{});
    // In the attribute the ampersand becomes &amp; and the quote &quot;, while %20 stays as it is:
    // the address arrives already percent-encoded and must not be encoded again.
    const std::string line =
        "<p><a href=\"/a%20b/?zip&amp;x=&quot;\" download>Download this "
        "folder as ZIP</a></p>\n";
    const ListingPage plain = ListingPage::Of("/a b/", listed);
    const ListingPage linked = ListingPage::Of("/a b/", listed, "/a%20b/?zip&x=\"");
    std::string expected = plain.Text();
    // Puts the line directly before the table, so the whole linked page can be compared and not
    // just searched for the link.
    expected.insert(expected.find("<table>"), line);
    EXPECT_EQ(linked.Text(), expected);
    EXPECT_EQ(linked.Length(), expected.size());
    EXPECT_EQ(plain.Length() + line.size(), linked.Length());
    // An empty address means no link, the same as leaving the argument out.
    EXPECT_EQ(ListingPage::Of("/a b/", listed, "").Text(), plain.Text());
}

}  // namespace
}  // namespace qv
