// Tests of the generated guestbook page: the store between header and footer, "$ip" filled in.
#include "objects/guestbook_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "objects/guestbook_entry.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using test::TempDir;
using test::WriteFile;

// Checks page building from a header, a footer and the guestbook.ini of an application directory,
// both as one string and as a stream of pieces. The first tests pin the exact bytes of
// BuildGuestbookPage for absent, empty, filled and refused stores; the stream tests then take that
// function as their reference and require the joined pieces to equal its result. The last ones
// check at which size ComposeGuestbookPage changes from text to stream, and that a linked store is
// left unread. Stores live in temporary directories, so none carries over from one case to the
// next.
constexpr const char* kHeader = "<html><title>$ip</title>\r\n";
constexpr const char* kFooter = "<a href=\"http://$IP/addguest.html\">add</a>\r\n";
constexpr const char* kFilledHeader = "<html><title>192.0.2.7</title>\r\n";
constexpr const char* kFilledFooter = "<a href=\"http://192.0.2.7/addguest.html\">add</a>\r\n";

TEST(BuildGuestbookPage, PutsTheWholeStoreBetweenHeaderAndFooter) {
    StoreRegistry stores;
    struct Row {
        const char* name;
        std::optional<std::string> store;  // nothing: no store exists
        // The bytes between the filled header and footer: a CR LF, the store, another CR LF. For
        // the store "X\r\n" that is "\r\nX\r\n\r\n", so the entry's own line end and the joining
        // one both remain.
        std::string expected_between;
    };
    const Row rows[] = {
        {"missing store", std::nullopt, "\r\n\r\n"},
        {"empty store", "", "\r\n\r\n"},
        {"one entry", "X\r\n", "\r\nX\r\n\r\n"},
        {"entries in stored order", "first\r\nsecond\r\n", "\r\nfirst\r\nsecond\r\n\r\n"},
        {"address placeholder in any case", "$IP $Ip $ip\r\n",
         "\r\n192.0.2.7 192.0.2.7 192.0.2.7\r\n\r\n"},
        {"count placeholder untouched", "$counter $COUNTER\r\n", "\r\n$counter $COUNTER\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir app;
        // A row without a value leaves the file absent, while "" creates one of zero bytes; both
        // have to give the same page.
        if (row.store) WriteFile(app / "guestbook.ini", *row.store);
        EXPECT_EQ(BuildGuestbookPage(stores, kHeader, kFooter, app.path(), "192.0.2.7"),
                  std::string(kFilledHeader) + row.expected_between + kFilledFooter + "\r\n");
    }
}

TEST(BuildGuestbookPage, ShowsANewSubmissionLast) {
    StoreRegistry stores;
    TempDir app;
    WriteFile(app / "guestbook.ini", "older\r\n");
    std::string request = "POST /GUESTBOOK.CGI HTTP/1.1\r\n\r\nname=N&e-mail=e&comment=C&send=OK";
    std::string page = "GUESTBOOK.CGI";
    ASSERT_TRUE(AddGuestbookEntry(stores, request, page, app.path()));

    const std::string built = BuildGuestbookPage(stores, kHeader, kFooter, app.path(), "192.0.2.7");
    // Of the two CR LFs behind the new entry, one was stored with it and the other joins the store
    // to the footer.
    EXPECT_EQ(built, std::string(kFilledHeader) + "\r\nolder\r\n" +
                         BuildGuestbookEntry("name=N&e-mail=e&comment=C&send=OK") + "\r\n\r\n" +
                         kFilledFooter + "\r\n");
}

TEST(BuildGuestbookPage, HoldsHeaderAndFooterOnlyWithoutAnApplicationDirectory) {
    StoreRegistry stores;
    EXPECT_EQ(BuildGuestbookPage(stores, kHeader, kFooter, "", "192.0.2.7"),
              std::string(kFilledHeader) + "\r\n\r\n" + kFilledFooter + "\r\n");
}

TEST(BuildGuestbookPage, ServesNoStoreThatIsNoRegularFile) {
    StoreRegistry stores;
    const std::string empty_page = std::string(kFilledHeader) + "\r\n\r\n" + kFilledFooter + "\r\n";
    {
        SCOPED_TRACE("a link to a file outside");
        TempDir app, outside;
        WriteFile(outside / "shadow", "root:secret:19000::::::\n");
        // The link leads to an existing file with text, so a page without that text shows that the
        // link was refused, not that there was nothing to read.
        ASSERT_EQ(symlink((outside / "shadow").c_str(), (app / "guestbook.ini").c_str()), 0);
        EXPECT_EQ(BuildGuestbookPage(stores, kHeader, kFooter, app.path(), "192.0.2.7"),
                  empty_page);
    }
    {
        SCOPED_TRACE("a FIFO without a writer");
        TempDir app;
        // A plain open of a FIFO for reading waits for a writer, so a builder that opened it that
        // way would hang here instead of failing.
        ASSERT_EQ(mkfifo((app / "guestbook.ini").c_str(), 0644), 0);
        EXPECT_EQ(BuildGuestbookPage(stores, kHeader, kFooter, app.path(), "192.0.2.7"),
                  empty_page);
    }
}

// Joins the pieces of the page streamed in pieces of `piece_size` bytes of the store.
std::string StreamedPage(const std::string& header, const std::string& footer,
                         const std::string& application_directory, std::size_t piece_size) {
    StoreRegistry stores;
    // With a limit of 0 the header and footer alone are too large, so even an empty store is
    // streamed.
    GuestbookPage page = ComposeGuestbookPage(stores, header, footer, application_directory,
                                              "192.0.2.7", 0, piece_size);
    EXPECT_EQ(page.kind, GuestbookPage::Kind::kStream);
    // The EXPECT above does not leave the function, so a missing stream has to be caught before it
    // is used.
    if (page.stream == nullptr) return {};
    std::string joined, piece;
    // The loop relies on Next replacing the content of `piece`, not adding to it. It stops at the
    // first step other than kPiece; a stream that ended early shows in the caller's comparison.
    while (page.stream->Next(piece) == GuestbookPageStream::Step::kPiece) {
        EXPECT_FALSE(piece.empty());
        joined += piece;
    }
    return joined;
}

TEST(GuestbookPageStream, FillsTheAddressAcrossEveryPieceBoundary) {
    StoreRegistry stores;
    const struct {
        const char* name;
        std::string header, store, footer;
    } rows[] = {
        {"a placeholder inside the store", kHeader, "ab$ipcd\r\n", kFooter},
        {"placeholders in every case, back to back", kHeader, "$IP$ip$Ip$iP\r\n", kFooter},
        {"dollars around a placeholder", kHeader, "$$ip$\r\n", kFooter},
        {"letters that only look alike", kHeader, "$\xcdP $\xedp $\xcdp\r\n", kFooter},
        {"a store that ends in the start of one", kHeader, "x$i", kFooter},
        {"a store of a lone dollar", kHeader, "$", kFooter},
        {"an empty store", kHeader, "", kFooter},
        {"header and footer that end and begin in one", "<p>$", "ip$\r\n", "p$ip"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir app;
        WriteFile(app / "guestbook.ini", row.store);
        const std::string whole =
            BuildGuestbookPage(stores, row.header, row.footer, app.path(), "192.0.2.7");
        // Size 1 cuts inside every placeholder, and the largest size exceeds the store. For
        // "ab$ipcd\r\n", nine bytes, the sizes run from 1 to 10; an empty store is still read with
        // size 1.
        for (std::size_t piece_size = 1; piece_size <= row.store.size() + 1; ++piece_size) {
            SCOPED_TRACE(piece_size);
            EXPECT_EQ(StreamedPage(row.header, row.footer, app.path(), piece_size), whole);
        }
    }
}

TEST(GuestbookPageStream, MatchesThePageBuiltWholeForRandomStores) {
    StoreRegistry stores;
    // The fixed seed yields the same stores in every run, so a failure can be repeated.
    std::mt19937 generator(3);
    // Three of the twelve characters are dollars, so a full placeholder starts at about one
    // position in 144 (1/4 * 1/6 * 1/6), and broken ones are far more frequent.
    const std::string alphabet = "$$$iIpP\r\nx\xcd\xed";
    for (int round = 0; round < 300; ++round) {
        std::string store(generator() % 200, ' ');
        for (char& c : store) c = alphabet[generator() % alphabet.size()];
        const std::size_t piece_size = 1 + generator() % 40;
        SCOPED_TRACE(store + " in pieces of " + std::to_string(piece_size));
        TempDir app;
        WriteFile(app / "guestbook.ini", store);
        EXPECT_EQ(StreamedPage("$i", "p$I", app.path(), piece_size),
                  BuildGuestbookPage(stores, "$i", "p$I", app.path(), "192.0.2.7"));
    }
}

TEST(ComposeGuestbookPage, StreamsOnlyAPageLargerThanTheLimit) {
    StoreRegistry stores;
    TempDir app;
    WriteFile(app / "guestbook.ini", "entry\r\n");
    // Header, store and footer, with the three line ends between and after them.
    const std::size_t size = std::string(kHeader).size() + 7 + std::string(kFooter).size() + 6;
    // The limit is inclusive and applies before the address is filled in: `size` counts "$ip" as
    // three bytes, although the finished text is twelve bytes longer with two addresses of nine.
    const struct {
        const char* name;
        std::size_t limit;
        GuestbookPage::Kind kind;
    } rows[] = {
        {"at the limit", size, GuestbookPage::Kind::kWhole},
        {"one byte over", size - 1, GuestbookPage::Kind::kStream},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const GuestbookPage page =
            ComposeGuestbookPage(stores, kHeader, kFooter, app.path(), "192.0.2.7", row.limit);
        EXPECT_EQ(page.kind, row.kind);
        EXPECT_EQ(page.text.empty(), row.kind == GuestbookPage::Kind::kStream);
    }
}

TEST(ComposeGuestbookPage, NeverReadsAStoreThatIsALink) {
    StoreRegistry stores;
    TempDir app, outside;
    WriteFile(outside / "secret", "secret\r\n");
    std::filesystem::create_symlink(outside / "secret", app / "guestbook.ini");
    const std::string without = std::string(kFilledHeader) + "\r\n\r\n" + kFilledFooter + "\r\n";
    EXPECT_EQ(BuildGuestbookPage(stores, kHeader, kFooter, app.path(), "192.0.2.7"), without);
    // Limit 0 would stream a store that can be read. The refused link leaves nothing to read in
    // pieces, so the page comes whole.
    const GuestbookPage page =
        ComposeGuestbookPage(stores, kHeader, kFooter, app.path(), "192.0.2.7", 0);
    EXPECT_EQ(page.kind, GuestbookPage::Kind::kWhole);
    EXPECT_EQ(page.text, without);
}

}  // namespace
}  // namespace qv
