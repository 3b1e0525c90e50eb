// Answers with HTTP headers through real loopback sockets: status lines, headers, decoded
// targets, ranges, folders and listings, and the requests that stay as they were.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "objects/guestbook_entry.h"
#include "server/answer/html_data.h"
#include "tests/kit/http_answer_parts.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/random_bytes.h"
#include "tests/kit/requests.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// Builds a request with a Host line and the closing blank line. Extra headers are inserted as they
// are, so each must bring its own CR LF, as in "Range: bytes=0-1\r\n"; without it the blank line
// would be lost and the request would stay unfinished.
std::string Request(std::string_view method, std::string_view target, std::string_view headers = "",
                    std::string_view version = "HTTP/1.1") {
    return std::string(method) + " " + std::string(target) + " " + std::string(version) +
           "\r\nHost: localhost\r\n" + std::string(headers) + "\r\n";
}

class HttpAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without this option the answers would have no head for Ask to split off. Tests switch
        // further options on the same object while the server runs.
        h.options.Headers = 1;
        WriteFile(h.root / "index.html", "<p>$ip</p>");
        // A lone 0xE9 is not valid UTF-8, whereas the 0xC3 0xA9 of the next file is. The two pages
        // spell the same word, and the character set in their content types has to differ
        // accordingly.
        WriteFile(h.root / "plain.txt", "caf\xE9");
        WriteFile(h.root / "utf8.html", "caf\xC3\xA9");
        WriteFile(h.root / "app.mjs", "export const x = 1;");
        WriteFile(h.root / "my photo.jpg", binary);
        WriteFile(h.root / "sub/index.html", "sub index");
        WriteFile(h.root / "bare/file.txt", "in bare");
        WriteFile(h.root / ".env", "secret");
        ASSERT_TRUE(h.Start());
        // A fixed interface gives "$ip" the same value on every machine, so the filled page can be
        // compared byte for byte.
        h.server->sckWS().SetLocalInterfaces(SingleInterface("192.0.2.44"));
    }

    // Sends one request and splits the answer into head and body. Since the whole answer has been
    // read by then, the body can be measured against the announced length.
    HttpAnswer Ask(const std::string& request) { return Split(h.Get(request).bytes); }

    ServerHarness h;
    // 5003 bytes: three given ones and 5000 random ones from a fixed seed. The explicit length
    // keeps the leading NUL. The range test takes its offsets from this string, whose last byte
    // has index 5002.
    const std::string binary = std::string("\0\x01\x02", 3) + RandomBytes(5000, 7);
};

// Each row is checked for the status, the type, the length, the closed connection and the date.
// Text bodies end in an added CR LF, which the length counts: "caf\xE9" is sent as 6 bytes. The
// binary file goes out exactly as stored.
TEST_F(HttpAnswers, PagesAndFilesCarryStatusTypeLengthAndDate) {
    // The escaped rows show that the rules on names apply after decoding: "%2e%2e" is refused as
    // dots and "%2eenv" as a hidden file. A plain question mark ends the name, whereas "%3F"
    // belongs to it and so names a file that isn't there.
    const struct {
        const char* name;
        std::string request;
        const char* status;
        const char* type;
        std::string body;
    } rows[] = {
        {"the default page, 1.0", Request("GET", "/", "", "HTTP/1.0"), "HTTP/1.0 200 OK",
         "text/html; charset=windows-1252", "<p>192.0.2.44</p>\r\n"},
        {"the default page, 1.1", Request("GET", "/index.html"), "HTTP/1.1 200 OK",
         "text/html; charset=windows-1252", "<p>192.0.2.44</p>\r\n"},
        {"a post like a get", Request("POST", "/index.html"), "HTTP/1.1 200 OK",
         "text/html; charset=windows-1252", "<p>192.0.2.44</p>\r\n"},
        {"Windows-1252 text", Request("GET", "/plain.txt"), "HTTP/1.1 200 OK",
         "text/plain; charset=windows-1252", "caf\xE9\r\n"},
        {"UTF-8 page", Request("GET", "/utf8.html"), "HTTP/1.1 200 OK", "text/html; charset=utf-8",
         "caf\xC3\xA9\r\n"},
        {"module script", Request("GET", "/app.mjs"), "HTTP/1.1 200 OK",
         "text/javascript; charset=windows-1252", "export const x = 1;\r\n"},
        {"a decoded space, binary", Request("GET", "/my%20photo.jpg"), "HTTP/1.1 200 OK",
         "image/jpeg", binary},
        {"a folder's index", Request("GET", "/sub/"), "HTTP/1.1 200 OK",
         "text/html; charset=windows-1252", "sub index\r\n"},
        {"missing", Request("GET", "/nope.html"), "HTTP/1.1 404 Not Found",
         "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
        {"escaped dots", Request("GET", "/sub/%2e%2e/index.html"), "HTTP/1.1 404 Not Found",
         "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
        {"escaped NUL", Request("GET", "/index.html%00"), "HTTP/1.1 404 Not Found",
         "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
        {"escaped leading slash", Request("GET", "/%2Fetc/passwd"), "HTTP/1.1 404 Not Found",
         "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
        {"escaped hidden file", Request("GET", "/%2eenv"), "HTTP/1.1 404 Not Found",
         "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
        {"a folder without an index", Request("GET", "/bare/"), "HTTP/1.1 404 Not Found",
         "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
        {"double slash", Request("GET", "//"), "HTTP/1.1 404 Not Found",
         "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
        {"a one-character target", Request("GET", "x"), "HTTP/1.1 404 Not Found",
         "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
        {"a target without its slash", Request("GET", "x/"), "HTTP/1.1 404 Not Found",
         "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
        {"a query is no part of the name", Request("GET", "/index.html?v=2&x=%3F"),
         "HTTP/1.1 200 OK", "text/html; charset=windows-1252", "<p>192.0.2.44</p>\r\n"},
        {"an escaped question mark is", Request("GET", "/index.html%3Fv=2"),
         "HTTP/1.1 404 Not Found", "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
        {"a query alone", Request("GET", "?v=2"), "HTTP/1.1 404 Not Found",
         "text/html; charset=windows-1252", BuildNotFoundPage() + kCrLf},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpAnswer answer = Ask(row.request);
        // Without a head the checks that follow would mean nothing, so the test ends here.
        ASSERT_TRUE(answer.has_head);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.Header("content-type"), row.type);
        EXPECT_EQ(answer.Header("content-length"), std::to_string(row.body.size()));
        EXPECT_EQ(answer.Header("connection"), "close");
        // Checks the form of the date and not its value, as the time of the answer isn't known in
        // advance.
        EXPECT_TRUE(std::regex_match(answer.Header("date"),
                                     std::regex("[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
                                                "\\d{2}:\\d{2}:\\d{2} GMT")))
            << answer.Header("date");
        EXPECT_EQ(answer.body, row.body);
    }
    // Pages may change at every request; files that take ranges say so.
    EXPECT_EQ(Ask(Request("GET", "/")).Header("cache-control"), "no-cache");
    EXPECT_EQ(Ask(Request("GET", "/my%20photo.jpg")).Header("accept-ranges"), "bytes");
}

TEST_F(HttpAnswers, TheMissingDefaultPageKeepsItsNotice) {
    // The server is already running and has to notice at the next request that the page is gone.
    std::filesystem::remove(h.root / "index.html");
    const HttpAnswer answer = Ask(Request("GET", "/"));
    EXPECT_EQ(answer.status, "HTTP/1.1 404 Not Found");
    // The body is the notice followed by the complete not-found page, each with its own CR LF. The
    // notice doesn't turn the answer into a 200.
    EXPECT_EQ(answer.body, std::string(kDefaultPageNotice) + kCrLf + BuildNotFoundPage() + kCrLf);
}

TEST_F(HttpAnswers, RequestsWithoutAVersionStayBareAndTheListKeepsTheTargetAsSent) {
    // The request line ends after the target and a space, with no version. The answer is the body
    // alone, with no status line or headers before it.
    EXPECT_EQ(h.Get("GET /index.html \r\n\r\n").bytes, "<p>192.0.2.44</p>\r\n");
    // Without a version the target isn't decoded. The server looks for a file whose name really
    // contains "%20", and there is none.
    EXPECT_EQ(h.Get("GET /my%20photo.jpg \r\n\r\n").bytes, BuildNotFoundPage() + kCrLf);
    Ask(Request("GET", "/my%20photo.jpg"));
    // The file was found under its decoded name, yet the list must show the target in the form the
    // client sent.
    EXPECT_NE(std::find(h.display.list.begin(), h.display.list.end(), "Requested: /my%20photo.jpg"),
              h.display.list.end());
}

TEST_F(HttpAnswers, FoldersWithoutTheirSlashAreRedirected) {
    const HttpAnswer answer = Ask(Request("GET", "/sub"));
    EXPECT_EQ(answer.status, "HTTP/1.1 301 Moved Permanently");
    // The slash lets a browser resolve the relative links of the folder's page against the folder
    // itself and not against its parent.
    EXPECT_EQ(answer.Header("location"), "/sub/");
    // "%61" is decoded to find the folder "bare", but the redirect repeats the client's spelling.
    // A location built from the decoded name would differ here.
    EXPECT_EQ(Ask(Request("GET", "/b%61re")).Header("location"), "/b%61re/");
    // The slash goes before the query.
    EXPECT_EQ(Ask(Request("GET", "/sub?x=1")).Header("location"), "/sub/?x=1");
    // A link that leads outside is no folder of the site.
    TempDir outside;
    // The link names a real directory, so following it would give a redirect for "/out". Both
    // spellings must get the plain not-found status.
    std::filesystem::create_symlink(outside.path(), h.root / "out");
    EXPECT_EQ(Ask(Request("GET", "/out")).status, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(Ask(Request("GET", "/out/")).status, "HTTP/1.1 404 Not Found");
}

TEST_F(HttpAnswers, HeadGetsTheHeadersOfAGetAndCountsNoHit) {
    h.options.Counter = 1;
    WriteFile(h.root / "count.html", "n=$counter");
    // The length of a HEAD has to be that of the filled page, so the page is built with the count
    // a GET would show: "n= 1" and CR LF, 6 bytes. The count itself must not advance.
    const HttpAnswer head = Ask(Request("HEAD", "/count.html"));
    EXPECT_EQ(head.status, "HTTP/1.1 200 OK");
    EXPECT_TRUE(head.body.empty());
    const HttpAnswer get = Ask(Request("GET", "/count.html"));
    // Shows 1 although a HEAD came before. The next HEAD changes nothing either, so the GET after
    // it shows 2 and not 4.
    EXPECT_EQ(get.body, "n= 1\r\n");
    EXPECT_EQ(head.Header("content-length"), get.Header("content-length"));
    EXPECT_EQ(Ask(Request("HEAD", "/count.html")).Header("content-length"), "6");
    EXPECT_EQ(Ask(Request("GET", "/count.html")).body, "n= 2\r\n");

    const HttpAnswer file = Ask(Request("HEAD", "/my%20photo.jpg"));
    // The size of the stored file, 5003, with no CR LF added, since the file is binary.
    EXPECT_EQ(file.Header("content-length"), std::to_string(binary.size()));
    EXPECT_TRUE(file.body.empty());
}

TEST_F(HttpAnswers, OtherMethodsAndAClosedServerGetTheirStatus) {
    const HttpAnswer put = Ask(Request("PUT", "/index.html"));
    EXPECT_EQ(put.status, "HTTP/1.1 501 Not Implemented");
    EXPECT_EQ(put.Header("content-length"), std::to_string(put.body.size()));
    // Takes effect on the running server, from the next request on.
    h.options.TempOffline = 1;
    const HttpAnswer closed = Ask(Request("GET", "/index.html"));
    EXPECT_EQ(closed.status, "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(closed.body.find("503"), std::string::npos);
    // Without a version there is nothing to say it with: the connection just closes.
    const Answer bare = h.Get("GET /index.html \r\n\r\n");
    EXPECT_TRUE(bare.bytes.empty());
    // No bytes alone could also come from a reset. The connection must be closed in the regular
    // way.
    EXPECT_TRUE(bare.orderly_close);
}

TEST_F(HttpAnswers, TheGuestbookAnswersWithItsPage) {
    h.options.Guestbook = 1;
    const std::string form = "name=A&e-mail=x&comment=Bee+Sea&send=OK";
    const HttpAnswer answer =
        Ask("POST /guestbook.cgi HTTP/1.1\r\nContent-Length: " + std::to_string(form.size()) +
            "\r\n\r\n" + form);
    EXPECT_EQ(answer.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.Header("content-length"), std::to_string(answer.body.size()));
    // The plus sign in the form stands for a space, so finding "Bee Sea" shows that the fields
    // were decoded before the page was built.
    EXPECT_NE(answer.body.find("Bee Sea"), std::string::npos);
    // A HEAD of the submission stores nothing and shows the page as it stands.
    EXPECT_EQ(Ask(Request("HEAD", "/guestbook.cgi")).Header("content-length"),
              answer.Header("content-length"));
    // The guestbook page still has the length it had right after the one entry, so the HEAD of the
    // submission in between added nothing.
    const HttpAnswer head = Ask(Request("HEAD", "/guestbook.html"));
    EXPECT_EQ(head.Header("content-length"), answer.Header("content-length"));
}

// A submission named through an escape or with a query waits for its form data as one named
// plainly does, so its entry is never stored from a part of it.
TEST_F(HttpAnswers, ASubmissionByAnyFormOfItsNameWaitsForItsFormData) {
    h.options.Guestbook = 1;
    const int port = h.port();
    // One target carries a query and the other an escaped dot. Neither equals the plain script
    // name byte for byte, so the check for a submission has to work on the decoded name without
    // its query.
    for (const char* target : {"/guestbook.cgi?from=form", "/guestbook%2Ecgi"}) {
        SCOPED_TRACE(target);
        const Answer answer = h.WithClient([port, target] {
            const std::string form = "name=Ann&e-mail=a&comment=c&send=OK";
            const int fd = ConnectLoopback(port);
            // The first 12 bytes are "name=Ann&e-m", which already hold a complete name. A server
            // that didn't wait could store an entry from this part.
            SendAll(fd, "POST " + std::string(target) + " HTTP/1.1\r\nContent-Length: " +
                            std::to_string(form.size()) + "\r\n\r\n" + form.substr(0, 12));
            pollfd waiting{fd, POLLIN, 0};
            // A result of 0 means that nothing arrived within 100 ms, which is what a waiting
            // server gives. Otherwise the server has answered or closed too early, and the empty
            // answer returned here makes the check below fail.
            if (poll(&waiting, 1, 100) != 0) return Answer{};
            SendAll(fd, form.substr(12));
            return ReadUntilClose(fd);
        });
        EXPECT_NE(answer.bytes.find("Ann&nbsp;&nbsp;&nbsp;"), std::string::npos) << answer.bytes;
    }
}

TEST_F(HttpAnswers, OneRangeIsSentPartlyAndTheRestWhole) {
    // For the 5003 bytes of the file the last index is 5002. Both ends of a range are inclusive,
    // so "100-199" is 100 bytes, and "4000-999999" is cut to 4000-5002, which is 1003 bytes. The
    // suffix "-10" gives 4993-5002.
    const std::string size = std::to_string(binary.size());
    const std::string last = std::to_string(binary.size() - 1);
    const struct {
        const char* name;
        std::string range;
        const char* status;
        std::string content_range;
        std::string body;
    } rows[] = {
        {"the first byte", "bytes=0-0", "206 Partial Content", "bytes 0-0/" + size,
         binary.substr(0, 1)},
        {"the last byte", "bytes=" + last + "-", "206 Partial Content",
         "bytes " + last + "-" + last + "/" + size, binary.substr(binary.size() - 1)},
        {"a middle range", "bytes=100-199", "206 Partial Content", "bytes 100-199/" + size,
         binary.substr(100, 100)},
        {"an end past the end", "bytes=4000-999999", "206 Partial Content",
         "bytes 4000-" + last + "/" + size, binary.substr(4000)},
        {"a suffix", "bytes=-10", "206 Partial Content",
         "bytes " + std::to_string(binary.size() - 10) + "-" + last + "/" + size,
         binary.substr(binary.size() - 10)},
        {"past the end", "bytes=" + size + "-", "416 Range Not Satisfiable", "bytes */" + size, ""},
        {"several", "bytes=0-1,4-5", "200 OK", "", binary},
        {"malformed", "bytes=x-y", "200 OK", "", binary},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpAnswer answer =
            Ask(Request("GET", "/my%20photo.jpg", "Range: " + row.range + "\r\n"));
        EXPECT_EQ(answer.status, std::string("HTTP/1.1 ") + row.status);
        EXPECT_EQ(answer.Header("content-range"), row.content_range);
        // The length is that of the part sent and not of the file. For the 416 answer it is 0.
        EXPECT_EQ(answer.Header("content-length"), std::to_string(row.body.size()));
        EXPECT_EQ(answer.body, row.body);
    }
    // A page is filled and sent whole whatever the range.
    const HttpAnswer page = Ask(Request("GET", "/index.html", "Range: bytes=0-1\r\n"));
    EXPECT_EQ(page.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(page.body, "<p>192.0.2.44</p>\r\n");
    // A file that has shrunk is measured afresh at the next request.
    WriteFile(h.root / "my photo.jpg", binary.substr(0, 50));
    // Of the 50 bytes left, 40 to 99 is cut to 40 to 49, which is 10 bytes. A size remembered from
    // the requests above would promise bytes that no longer exist.
    EXPECT_EQ(Ask(Request("GET", "/my%20photo.jpg", "Range: bytes=40-99\r\n")).body,
              binary.substr(40, 10));
    // Byte 60 lies beyond the new end, though it was inside the file when the test began.
    EXPECT_EQ(Ask(Request("GET", "/my%20photo.jpg", "Range: bytes=60-99\r\n")).status,
              "HTTP/1.1 416 Range Not Satisfiable");
}

TEST_F(HttpAnswers, ARangeOfALargeFileIsStreamedExactly) {
    // 3,145,729 bytes, so the range asked for starts and ends well inside the file. As the content
    // is random, a piece that is shifted, repeated or left out shows up in the comparison.
    const std::string large = std::string(1, '\0') + RandomBytes(std::size_t{3} * 1024 * 1024, 11);
    WriteFile(h.root / "large.bin", large);
    const HttpAnswer answer = Ask(Request("GET", "/large.bin", "Range: bytes=1000000-2999999\r\n"));
    EXPECT_EQ(answer.status, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(answer.body.size(), 2000000u);
    // Compares within EXPECT_TRUE, as EXPECT_EQ would print both strings of 2,000,000 bytes on a
    // mismatch.
    EXPECT_TRUE(answer.body == large.substr(1000000, 2000000));
}

TEST_F(HttpAnswers, ListingsShowFoldersWithoutAnIndexAndTheirLinksWork) {
    h.options.Listing = 1;
    // Each name holds something that a link or a page has to escape: a space, "#", "%", "&", bytes
    // beyond ASCII or an apostrophe. An unescaped "#" or a stray "%" would make the link lead
    // elsewhere.
    const std::string names[] = {"my file.txt",           "a#b.txt", "100%.txt", "a&b.txt",
                                 "\xC3\xA9t\xC3\xA9.txt", "it's.txt"};
    // Each file contains its own name, so the body served tells which file a link has led to.
    for (const std::string& name : names) WriteFile(h.root / ("bare/" + name), "body of " + name);
    WriteFile(h.root / "bare/.secret", "secret");
    WriteFile(h.app / "Quorvane.ini", "settings");
    const HttpAnswer listing = Ask(Request("GET", "/bare/"));
    EXPECT_EQ(listing.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(listing.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(listing.Header("content-length"), std::to_string(listing.body.size()));
    EXPECT_NE(listing.body.find("<title>Index of /bare/</title>"), std::string::npos);
    EXPECT_NE(listing.body.find("href=\"../\""), std::string::npos);
    EXPECT_EQ(listing.body.find(".secret"), std::string::npos);
    // Each link, sent as a browser sends it relative to the folder, serves its file.
    const std::regex href("href=\"([^\"./][^\"]*)\"");
    std::vector<std::string> served;
    for (auto it = std::sregex_iterator(listing.body.begin(), listing.body.end(), href);
         it != std::sregex_iterator(); ++it) {
        // The link is sent as it stands in the page, with no HTML entities undone. For "a&b.txt"
        // it therefore has to be percent-escaped, since "&amp;" would reach the server literally
        // and name no file.
        const std::string target = "/bare/" + (*it)[1].str();
        const HttpAnswer file = Ask(Request("GET", target));
        EXPECT_EQ(file.status, "HTTP/1.1 200 OK") << target;
        served.push_back(file.body);
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string body = "body of " + name + "\r\n";
        // Searches all the bodies received, so the order of the rows in the listing doesn't
        // matter.
        EXPECT_NE(std::find(served.begin(), served.end(), body), served.end());
    }
    // A folder with an index still serves it; the top has no parent link.
    EXPECT_EQ(Ask(Request("GET", "/sub/")).body, "sub index\r\n");
    // Without its index the top folder is listed like the others. It lies at the root of the site,
    // so a parent link would have nowhere to lead.
    std::filesystem::remove(h.root / "index.html");
    const HttpAnswer top = Ask(Request("GET", "/"));
    EXPECT_EQ(top.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(top.body.find("href=\"../\""), std::string::npos);
    EXPECT_NE(top.body.find("href=\"bare/\""), std::string::npos);
    // Off again, the notice and the not-found page return.
    h.options.Listing = 0;
    EXPECT_EQ(Ask(Request("GET", "/")).status, "HTTP/1.1 404 Not Found");
}

TEST_F(HttpAnswers, AListingOfTenThousandEntriesIsQuick) {
    h.options.Listing = 1;
    // The files are created before the clock starts, so the time for writing them doesn't count.
    for (int i = 0; i < 10000; ++i) {
        WriteFile(h.root / ("many/entry number " + std::to_string(i) + ".txt"), "");
    }
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer listing = Ask(Request("GET", "/many/"));
    // Measures the whole request, from connecting to the end of the split answer, and so covers
    // reading the folder, building the rows and sending them.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(listing.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(listing.Header("content-length"), std::to_string(listing.body.size()));
    // Each entry makes a row; the bound is loose enough for a sanitizer build.
    EXPECT_NE(listing.body.find("entry number 9999.txt"), std::string::npos);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

}  // namespace
}  // namespace qv::test
