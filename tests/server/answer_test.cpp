// Tests of the answers through a recording reply, with no socket: every byte of the framed and
// the bare answers, the way each goes (texts, a file range, pieces), and the outcomes the request
// cycle acts on.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/answer/answer_framing.h"
#include "server/answer/html_data.h"
#include "server/answer/listing_answer.h"
#include "server/http/folder_listing.h"
#include "support/store_file.h"
#include "support/text.h"
#include "tests/kit/answer_bench.h"
#include "tests/kit/descriptors_taken.h"
#include "tests/kit/random_bytes.h"
#include "tests/kit/temp_dir.h"

namespace qv::test {
namespace {

// Its length enters the expected sizes: "caf\xE9 at " is 8 bytes, the address 10 and the line end
// 2, which gives the 20 in the row for page.txt.
constexpr std::string_view kPageAddress = "192.0.2.44";
// Goes with pages that are built or filled in for a request; files sent as stored carry the range
// header below instead.
constexpr std::string_view kNoCache = "Cache-Control: no-cache\r\n";
constexpr std::string_view kRanges = "Accept-Ranges: bytes\r\n";

// The headers come right before the closing empty line, so each one passed in must bring its own
// line end. Without it the head would not end where the test means it to.
std::string Request(std::string_view method, std::string_view target, std::string_view headers = "",
                    std::string_view version = "HTTP/1.1") {
    return std::string(method) + " " + std::string(target) + " " + std::string(version) +
           "\r\nHost: localhost\r\n" + std::string(headers) + "\r\n";
}

std::string Get(std::string_view target, std::string_view headers = "") {
    return Request("GET", target, headers);
}

// A head as it goes out, its date as `WithoutDate` leaves it.
std::string Head(std::string_view status_line, std::string_view type,
                 std::optional<std::size_t> length, std::string_view extra = "") {
    // The fields are in the order in which the server writes them, with the extra ones last, since
    // answers are compared byte by byte.
    std::string head = std::string(status_line) + "\r\n";
    if (!type.empty()) head += "Content-Type: " + std::string(type) + "\r\n";
    // Tests whether a length is given, not its value: the answer to a range past the end does
    // state a length of 0, while a streamed page states none.
    if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
    return head + "Date: *\r\nConnection: close\r\n" + std::string(extra) + "\r\n";
}

// A refusal or a redirect with its short page; `with_body` false for a HEAD.
std::string Refused(std::string_view version, int status, std::string_view reason,
                    std::string_view text, std::string_view extra = "", bool with_body = true) {
    // The status and reason appear three times, in the status line, the page title and the
    // heading, all from this one text.
    const std::string title = std::to_string(status) + " " + std::string(reason);
    const std::string page = "<html><head><title>" + title + "</title></head><body><h1>" + title +
                             "</h1><p>" + std::string(text) + "</p></body></html>\r\n";
    // The length is that of the page even when the body is left out, because a HEAD answer states
    // what a GET would get.
    return Head(std::string(version) + " " + title, kHtmlPage, page.size(), extra) +
           (with_body ? page : "");
}

std::string NotFound(bool with_notice = false) {
    // The notice and its line end stand before the page and count towards the content length.
    const std::string body = (with_notice ? std::string(kDefaultPageNotice) + "\r\n" : "") +
                             BuildNotFoundPage() + "\r\n";
    return Head("HTTP/1.1 404 Not Found", kHtmlPage, body.size()) + body;
}

std::string WithAddress(std::string text) {
    return ReplaceNoCase(std::move(text), "$ip", kPageAddress);
}

class Answers : public ::testing::Test {
  protected:
    void SetUp() override {
        // Plants the placeholder in both bodies before they are written to disk. Three bytes
        // replace three, so the sizes stay the same, and an answer that filled it in would differ
        // from the file.
        binary.replace(10, 3, "$ip");
        large.replace(100, 3, "$ip");
        WriteFile(root / "index.html", "<p>$ip</p>");
        // Upper-case $IP and a byte beyond ASCII: the first must be filled in, the second sent
        // unchanged.
        WriteFile(root / "page.txt", "caf\xE9 at $IP");
        WriteFile(root / "photo.jpg", binary);
        WriteFile(root / "large.txt", large);
        WriteFile(root / "sub/index.html", "sub index");
        // This folder has no index page, which the tests of not-found answers and of listings rely
        // on.
        WriteFile(root / "bare/file.txt", "in bare");
    }

    // The guestbook page of the store as it stands.
    std::string GuestbookPage() {
        // A store that does not exist yet counts as empty. The page follows the file as it is at
        // the time of the call, so a test has to call again after an entry is added.
        const std::string store =
            Exists(app / "guestbook.ini") ? ReadFile(app / "guestbook.ini") : std::string();
        return WithAddress(BuildGuestbookHeader() + "\r\n" + store + "\r\n" +
                           BuildGuestbookFooter() + "\r\n");
    }

    TempDir app;
    TempDir root;
    // Built from the two paths above, so both directories must be declared before it; members are
    // initialized in the order of their declaration.
    AnswerBench bench{app.path(), root.path()};
    // Binary by its NUL bytes, and large by its size: both go exactly as stored, "$ip" and all.
    std::string binary = std::string("\0\x01\x02", 3) + RandomBytes(5000, 7);
    // Ten bytes over the page limit, so the content type is that of a text but the file goes out
    // as stored, with no line end added.
    std::string large = std::string(static_cast<std::size_t>(kMaxPageSize) + 10, 'a');
};

TEST_F(Answers, FramedAnswersAreExactAndGoAsTextsOrAFileRange) {
    bench.options.Headers = 1;
    const std::string page = "<p>192.0.2.44</p>";
    const std::string size = std::to_string(binary.size());
    const std::string large_size = std::to_string(large.size());
    const struct {
        const char* name;
        std::string request;
        // What is wrong with the request's body, if anything. It is handed over beside the request
        // text, so these refusals can be tested without sending such a body.
        BodyRefusal refusal;
        std::string expected;
        // One letter for each thing the reply was given, in order: t for a text, f for a file
        // range, p for pieces. "ttt" is the head, the page and its line end; "tf" is the head
        // followed by the file.
        const char* shape;
    } rows[] = {
        {"the default page, filled, its line end apart", Get("/"), BodyRefusal::kNone,
         Head("HTTP/1.1 200 OK", kHtmlPage, page.size() + 2, kNoCache) + page + "\r\n", "ttt"},
        {"HTTP/1.0 stays, any case of $ip is filled", Request("GET", "/page.txt", "", "HTTP/1.0"),
         BodyRefusal::kNone,
         Head("HTTP/1.0 200 OK", "text/plain; charset=windows-1252", 20, kNoCache) +
             "caf\xE9 at 192.0.2.44\r\n",
         "ttt"},
        {"another version is answered as 1.1", Request("POST", "/sub/", "", "HTTP/1.7"),
         BodyRefusal::kNone, Head("HTTP/1.1 200 OK", kHtmlPage, 11, kNoCache) + "sub index\r\n",
         "ttt"},
        {"a binary file as stored", Get("/photo.jpg"), BodyRefusal::kNone,
         Head("HTTP/1.1 200 OK", "image/jpeg", binary.size(), kRanges) + binary, "tf"},
        {"a large file as stored", Get("/large.txt"), BodyRefusal::kNone,
         Head("HTTP/1.1 200 OK", "text/plain", large.size(), kRanges) + large, "tf"},
        {"a range of a binary file", Get("/photo.jpg", "Range: bytes=100-199\r\n"),
         BodyRefusal::kNone,
         Head("HTTP/1.1 206 Partial Content", "image/jpeg", 100,
              "Accept-Ranges: bytes\r\nContent-Range: bytes 100-199/" + size + "\r\n") +
             binary.substr(100, 100),
         "tf"},
        {"a suffix of a large file", Get("/large.txt", "Range: bytes=-120\r\n"), BodyRefusal::kNone,
         Head("HTTP/1.1 206 Partial Content", "text/plain", 120,
              "Accept-Ranges: bytes\r\nContent-Range: bytes " + std::to_string(large.size() - 120) +
                  "-" + std::to_string(large.size() - 1) + "/" + large_size + "\r\n") +
             large.substr(large.size() - 120),
         "tf"},
        {"a range past the end", Get("/photo.jpg", "Range: bytes=" + size + "-\r\n"),
         BodyRefusal::kNone,
         Head("HTTP/1.1 416 Range Not Satisfiable", "image/jpeg", 0,
              "Content-Range: bytes */" + size + "\r\n"),
         "tt"},
        {"a page ignores a range", Get("/", "Range: bytes=0-1\r\n"), BodyRefusal::kNone,
         Head("HTTP/1.1 200 OK", kHtmlPage, page.size() + 2, kNoCache) + page + "\r\n", "ttt"},
        {"a HEAD of a page", Request("HEAD", "/"), BodyRefusal::kNone,
         Head("HTTP/1.1 200 OK", kHtmlPage, page.size() + 2, kNoCache), "t"},
        {"a HEAD of a range", Request("HEAD", "/photo.jpg", "Range: bytes=0-0\r\n"),
         BodyRefusal::kNone,
         Head("HTTP/1.1 206 Partial Content", "image/jpeg", 1,
              "Accept-Ranges: bytes\r\nContent-Range: bytes 0-0/" + size + "\r\n"),
         "t"},
        {"a folder without its slash", Get("/sub?x=1"), BodyRefusal::kNone,
         Refused("HTTP/1.1", 301, "Moved Permanently", "The folder's address ends in /.",
                 "Location: /sub/?x=1\r\n"),
         "tt"},
        {"missing", Get("/nope.html"), BodyRefusal::kNone, NotFound(), "tt"},
        {"a folder without an index, listing off", Get("/bare/"), BodyRefusal::kNone, NotFound(),
         "tt"},
        {"an escape is decoded", Get("/ph%6Fto.jpg"), BodyRefusal::kNone,
         Head("HTTP/1.1 200 OK", "image/jpeg", binary.size(), kRanges) + binary, "tf"},
        {"another method", Request("PUT", "/"), BodyRefusal::kNone,
         Refused("HTTP/1.1", 501, "Not Implemented", "Only GET, HEAD and POST are answered."),
         "tt"},
        {"a target that is no origin form", Get("http://user@localhost/"), BodyRefusal::kNone,
         Refused("HTTP/1.1", 400, "Bad Request", "The request cannot be read."), "tt"},
        {"a malformed body", Get("/"), BodyRefusal::kMalformed,
         Refused("HTTP/1.1", 400, "Bad Request", "The request cannot be read."), "tt"},
        {"a body too large", Request("POST", "/"), BodyRefusal::kTooLarge,
         Refused("HTTP/1.1", 413, "Content Too Large",
                 "The form data is larger than this server takes."),
         "tt"},
        {"a HEAD refused", Request("HEAD", "/", "", "HTTP/1.0"), BodyRefusal::kTooLarge,
         Refused("HTTP/1.0", 413, "Content Too Large",
                 "The form data is larger than this server takes.", "", false),
         "t"},
        {"a coding not read", Request("POST", "/"), BodyRefusal::kUnsupportedCoding,
         Refused("HTTP/1.1", 501, "Not Implemented", "Only the chunked transfer coding is read."),
         "tt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Answered answered = bench.Ask(row.request, row.refusal);
        // Fatal, since the checks below compare with a head, which a bare answer does not have.
        ASSERT_TRUE(answered.framed);
        EXPECT_EQ(answered.outcome, AnswerOutcome::kSent);
        EXPECT_EQ(answered.recorded.Shape(), row.shape);
        EXPECT_FALSE(answered.recorded.AnyFailed());
        // A large answer that differs would print megabytes.
        const std::string bytes = WithoutDate(answered.Bytes());
        EXPECT_TRUE(bytes == row.expected) << bytes.substr(0, 400) << "\n---- expected ----\n"
                                           << row.expected.substr(0, 400);
    }
}

TEST_F(Answers, BareAnswersAreThePageFilledOrTheFileAsStored) {
    const struct {
        const char* name;
        // The option alone does not decide: a bare answer results when headers are off, or when
        // they are on but the request line has no version.
        int headers;
        // The blank after the target is what ends it when no version follows, so it must stay in
        // these requests.
        std::string request;
        std::string expected;
        // Without a head each shape is one letter shorter than its framed counterpart: a page is
        // "tt" and a file "f". The not-found page goes with its line end as a single text.
        const char* shape;
    } rows[] = {
        {"the default page, a line end after it", 0, "GET / \r\n\r\n", "<p>192.0.2.44</p>\r\n",
         "tt"},
        {"a version changes nothing with headers off", 0, "POST /page.txt HTTP/1.1\r\n\r\n",
         "caf\xE9 at 192.0.2.44\r\n", "tt"},
        {"a request without a version, headers on", 1, "GET /sub/index.html \r\n\r\n",
         "sub index\r\n", "tt"},
        {"a binary file exactly", 0, "GET /photo.jpg \r\n\r\n", binary, "f"},
        {"a large file exactly", 0, "GET /large.txt \r\n\r\n", large, "f"},
        {"not found", 0, "GET /nope.html \r\n\r\n", BuildNotFoundPage() + "\r\n", "t"},
        {"an escape is no part of a bare name", 1, "GET /ph%6Fto.jpg \r\n\r\n",
         BuildNotFoundPage() + "\r\n", "t"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set for each row, because the bench and its options are shared by the whole loop.
        bench.options.Headers = row.headers;
        const Answered answered = bench.Ask(row.request);
        ASSERT_TRUE(answered.answered);
        EXPECT_FALSE(answered.framed);
        EXPECT_EQ(answered.outcome, AnswerOutcome::kSent);
        EXPECT_EQ(answered.recorded.Shape(), row.shape);
        EXPECT_FALSE(answered.recorded.AnyFailed());
        EXPECT_TRUE(answered.Bytes() == row.expected) << answered.Bytes().substr(0, 400);
    }
    // A request whose target is not read gets no answer at all.
    EXPECT_FALSE(bench.Ask("GET /index.html").answered);
}

TEST_F(Answers, TheMissingDefaultPageGetsItsNoticeBeforeTheNotFoundPage) {
    // Takes away the index page of the top folder, while bare/ had none to begin with; the last
    // check needs both.
    std::filesystem::remove(root / "index.html");
    EXPECT_EQ(bench.Ask("GET / \r\n\r\n").Bytes(),
              std::string(kDefaultPageNotice) + "\r\n" + BuildNotFoundPage() + "\r\n");
    bench.options.Headers = 1;
    EXPECT_EQ(WithoutDate(bench.Ask(Get("/")).Bytes()), NotFound(true));
    // Asking for the page by name gets the notice just as the bare slash does.
    EXPECT_EQ(WithoutDate(bench.Ask(Get("/index.html")).Bytes()), NotFound(true));
    // Only the top's default page has the notice.
    EXPECT_EQ(WithoutDate(bench.Ask(Get("/bare/index.html")).Bytes()), NotFound());
}

TEST_F(Answers, AClosedServerAnswers503OnlyToRequestsWithHeaders) {
    bench.options.TempOffline = 1;
    // Headers are still off here, so even a request with a version gets no answer.
    EXPECT_FALSE(bench.Ask(Get("/")).answered);
    bench.options.Headers = 1;
    EXPECT_EQ(WithoutDate(bench.Ask(Get("/")).Bytes()),
              Refused("HTTP/1.1", 503, "Service Unavailable", "The server is closed for now."));
    // With headers on, a request without a version cannot be sent a status and is again left
    // without an answer.
    EXPECT_FALSE(bench.Ask("GET / \r\n\r\n").answered);
}

TEST_F(Answers, AHeadShowsTheCountAGetWouldGetWithoutCountingIt) {
    bench.options.Counter = 1;
    bench.options.Headers = 1;
    WriteFile(root / "count.html", "n=$counter");
    // The 6 is "n=", the counter's text " 1" and the line end, two bytes each.
    const std::string head = Head("HTTP/1.1 200 OK", kHtmlPage, 6, kNoCache);
    EXPECT_EQ(WithoutDate(bench.Ask(Request("HEAD", "/count.html")).Bytes()), head);
    // Repeated, although equal lengths alone would not reveal a count, as 1 and 2 are equally
    // long. The file check and the first GET below settle it.
    EXPECT_EQ(WithoutDate(bench.Ask(Request("HEAD", "/count.html")).Bytes()), head);
    // Flushed first, so that a count still held in memory would be in the file by the time the
    // test looks for it.
    bench.hit_counter.Flush();
    EXPECT_FALSE(Exists(app / std::string(kCounterFileName)));

    // The first GET shows 1 in spite of the two HEAD requests before it.
    EXPECT_EQ(WithoutDate(bench.Ask(Get("/count.html")).Bytes()), head + "n= 1\r\n");
    EXPECT_EQ(WithoutDate(bench.Ask(Request("HEAD", "/count.html")).Bytes()), head);
    // Bare and framed answers share one count: this is the second GET, and the HEAD in between has
    // left no gap.
    EXPECT_EQ(bench.Ask("GET /count.html \r\n\r\n").Bytes(), "n= 2\r\n");
    bench.hit_counter.Flush();
    EXPECT_EQ(ReadFile(app / std::string(kCounterFileName)), " 2 \r\n");
}

TEST_F(Answers, TheGuestbookPageIsWholeOrStreamedAndASubmissionStoresItsEntry) {
    // The store has an entry before the guestbook is switched on, which shows that the option, and
    // not the file, decides whether the page exists.
    WriteFile(app / "guestbook.ini", "<b>Ann</b><br>\r\n");
    bench.options.Headers = 1;
    // Off, the name is an ordinary page's, and there is none.
    EXPECT_EQ(WithoutDate(bench.Ask(Get("/guestbook.html")).Bytes()), NotFound());

    bench.options.Guestbook = 1;
    const std::string page = GuestbookPage();
    const std::string head = Head("HTTP/1.1 200 OK", kHtmlPage, page.size(), kNoCache);
    const Answered whole = bench.Ask(Get("/GuestBook.html"));
    EXPECT_EQ(whole.recorded.Shape(), "tt");
    EXPECT_EQ(WithoutDate(whole.Bytes()), head + page);
    // A HEAD for the submission address gets the head of the guestbook page and stores nothing, as
    // the next check of the file shows.
    EXPECT_EQ(WithoutDate(bench.Ask(Request("HEAD", "/guestbook.cgi")).Bytes()), head);
    EXPECT_EQ(ReadFile(app / "guestbook.ini"), "<b>Ann</b><br>\r\n");
    EXPECT_EQ(bench.Ask("GET /guestbook.html \r\n\r\n").Bytes(), page);

    const std::string form = "name=Bea&e-mail=b&comment=Hello+there&send=OK";
    const Answered submitted =
        bench.Ask("POST /guestbook.cgi HTTP/1.1\r\nContent-Length: " + std::to_string(form.size()) +
                  "\r\n\r\n" + form);
    // The submission has used up the request text, which is how the answer goes on as an ordinary
    // request for the guestbook page.
    EXPECT_TRUE(submitted.request_text.empty());
    EXPECT_NE(ReadFile(app / "guestbook.ini").find("Hello there"), std::string::npos);
    // Built anew from the store, because the answer to a submission already includes the entry
    // just added.
    const std::string after = GuestbookPage();
    EXPECT_EQ(WithoutDate(submitted.Bytes()),
              Head("HTTP/1.1 200 OK", kHtmlPage, after.size(), kNoCache) + after);

    // Past a page's size the page has no length ahead and goes as pieces.
    WriteFile(app / "guestbook.ini", std::string(static_cast<std::size_t>(kMaxPageSize), 'x'));
    const std::string streamed_page = GuestbookPage();
    const Answered streamed = bench.Ask(Get("/guestbook.html"));
    // The head as one text, then the body in pieces. As the head states no length, the end of the
    // connection marks the end of the page.
    EXPECT_EQ(streamed.recorded.Shape(), "tp");
    EXPECT_FALSE(streamed.recorded.AnyFailed());
    EXPECT_TRUE(WithoutDate(streamed.Bytes()) ==
                Head("HTTP/1.1 200 OK", kHtmlPage, std::nullopt, kNoCache) + streamed_page);
}

TEST_F(Answers, AFolderWithoutAnIndexAwaitsItsListingWithNothingQueued) {
    bench.options.Headers = 1;
    bench.options.Listing = 1;
    // Listing is on, yet a folder that has an index page still answers with that page.
    EXPECT_EQ(WithoutDate(bench.Ask(Get("/sub/")).Bytes()),
              Head("HTTP/1.1 200 OK", kHtmlPage, 11, kNoCache) + "sub index\r\n");
    // Without its index page the top folder has to be listed too, which the second row needs.
    std::filesystem::remove(root / "index.html");
    const struct {
        std::string request;
        const char* shown;
        // False for the HEAD, whose listing is still read in full because its length belongs in
        // the head.
        bool with_body;
        const char* listed;
    } rows[] = {
        {Get("/bare/"), "/bare/", true, "href=\"file.txt\""},
        {Get("/"), "/", true, "href=\"bare/\""},
        {Request("HEAD", "/bare/"), "/bare/", false, "href=\"file.txt\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        // The site collects each listing asked for, so the rows before must be cleared for the
        // count of one below to hold.
        bench.site.listings.clear();
        const Answered answered = bench.Ask(row.request);
        EXPECT_EQ(answered.outcome, AnswerOutcome::kAwaitsListing);
        // Not even the head may go out yet: it states the length of the listing, which is known
        // only after the folder has been read.
        EXPECT_TRUE(answered.recorded.calls.empty());
        ASSERT_EQ(bench.site.listings.size(), 1u);
        // Not const, because the folder is moved out of it further down. The framing and the shown
        // path stay usable after that.
        FixedSite::AskedListing& asked = bench.site.listings.front();
        EXPECT_EQ(asked.shown_path, row.shown);
        EXPECT_TRUE(asked.framing.Framed());
        EXPECT_EQ(asked.framing.WithBody(), row.with_body);

        // The first function returns false for each file and the second true for each name, and
        // with these answers file.txt and bare/ both appear in the listing.
        const ListingFilter filter{[](dev_t, ino_t) { return false; },
                                   [](std::string_view) { return true; }};
        const auto listed = ListFolder(std::move(asked.folder), filter, ListingLimits{});
        ASSERT_NE(listed, nullptr);
        RecordingReply reply;
        // Completes the waiting answer with the framing kept from the request, so the version and
        // the choice between HEAD and GET carry over.
        AnswerWithListing(reply, asked.framing, asked.shown_path, listed);
        const std::string text = ListingPage::Of(asked.shown_path, listed).Text();
        EXPECT_NE(text.find(row.listed), std::string::npos);
        // The length is that of the whole text in all rows, including the HEAD, which sends none
        // of it.
        EXPECT_EQ(WithoutDate(reply.recorded.Bytes()),
                  Head("HTTP/1.1 200 OK", "text/html; charset=utf-8", text.size(), kNoCache) +
                      (row.with_body ? text : ""));
    }
}

// Permission bits bind only an ordinary user, so the answers run as one, in a child.
TEST_F(Answers, AFileThatCannotBeReadIsRefusedFramedAndAnsweredWithALineEndBare) {
    WriteFile(root / "locked.txt", "locked");
    std::filesystem::permissions(root / "locked.txt", std::filesystem::perms::none);
    // The outcome comes back as one true or false, since a failed expectation inside the child
    // process would not reach this test's result.
    EXPECT_TRUE(AsOrdinaryOwnerOf(root, [this] {
        // A bare answer has no status to tell of the refusal, so a lone line end is sent.
        const bool bare = bench.Ask("GET /locked.txt \r\n\r\n").Bytes() == "\r\n";
        bench.options.Headers = 1;
        return bare && WithoutDate(bench.Ask(Get("/locked.txt")).Bytes()) ==
                           Refused("HTTP/1.1", 403, "Forbidden", "The file cannot be read.");
    }));
}

TEST_F(Answers, WithoutADescriptorNothingIsQueued) {
    bench.options.Headers = 1;
    bench.options.Guestbook = 1;
    WriteFile(app / "guestbook.ini", "<b>Ann</b><br>\r\n");
    // The requests cover a binary file, a large text, the guestbook page with its store, and a
    // bare answer; each has to open a file to be answered.
    for (const std::string& request : {Get("/photo.jpg"), Get("/large.txt"), Get("/guestbook.html"),
                                       std::string("GET /photo.jpg \r\n\r\n")}) {
        SCOPED_TRACE(request);
        // With descriptors free the same request is answered. It also makes the site's and the
        // reply's calls once, since the sanitizer's first check of a virtual call needs a
        // descriptor of its own.
        Answered answered = bench.Ask(request);
        EXPECT_EQ(answered.outcome, AnswerOutcome::kSent);
        EXPECT_FALSE(answered.recorded.calls.empty());
        {
            // The descriptors are held just for the one request inside this block and given back
            // before the checks run.
            const DescriptorsTaken taken;
            answered = bench.Ask(request);
        }
        // A separate outcome, so that the caller can tell this from a file that is not found or
        // may not be read.
        EXPECT_EQ(answered.outcome, AnswerOutcome::kNoDescriptor);
        // A head already queued would promise a body that cannot follow, so the file must be
        // opened before anything is handed to the reply.
        EXPECT_TRUE(answered.recorded.calls.empty());
    }
}

}  // namespace
}  // namespace qv::test
