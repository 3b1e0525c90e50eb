// Answers with HTTP headers at the edges of the protocol, through real loopback sockets: the
// redirect's Location, absolute-form targets and bodies in the chunked transfer coding.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/answer/html_data.h"
#include "tests/kit/http_answer_parts.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/requests.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// `data` in chunks of `size` bytes, each with an extension, then the last chunk and a trailer.
std::string Chunked(std::string_view data, std::size_t size) {
    std::string body;
    for (std::size_t at = 0; at < data.size(); at += size) {
        const std::string_view piece = data.substr(at, size);
        char hex[20];
        std::snprintf(hex, sizeof hex, "%zx", piece.size());
        body.append(hex).append(";n=").append(std::to_string(at)).append("\r\n");
        body.append(piece).append("\r\n");
    }
    return body + "0\r\nX-Checksum: 1\r\n\r\n";
}

class HttpEdges : public ::testing::Test {
  protected:
    void SetUp() override {
        h.options.Headers = 1;
        WriteFile(h.root / "index.html", "home");
        WriteFile(h.root / "plain.txt", "plain");
        WriteFile(h.root / "sub/index.html", "sub index");
        WriteFile(h.root / "\xC3\xA9t\xC3\xA9/index.html", "summer");
        ASSERT_TRUE(h.Start());
    }

    // Sends `pieces` on one connection, a moment apart, so that the server sees each arrive on
    // its own; with `end_early` the client then ends its sending side. Returns the whole answer.
    std::string Send(std::vector<std::string> pieces, bool end_early = false) {
        const int port = h.port();
        return h
            .WithClient([port, pieces = std::move(pieces), end_early] {
                const int fd = ConnectLoopback(port);
                for (const std::string& piece : pieces) {
                    SendAll(fd, piece);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (end_early) shutdown(fd, SHUT_WR);
                return ReadUntilClose(fd);
            })
            .bytes;
    }

    std::size_t StoredEntries() const {
        const std::string path = h.app / "guestbook.ini";
        if (!std::filesystem::exists(path)) return 0;
        const std::string store = ReadFile(path);
        return static_cast<std::size_t>(std::count(store.begin(), store.end(), '\n'));
    }

    ServerHarness h;
};

// A byte that could end the header, start another or bend its reading never reaches the Location
// raw: everything outside visible ASCII is escaped, in the path and in the query.
TEST_F(HttpEdges, TheLocationOfARedirectEscapesEveryInvisibleByte) {
    const struct {
        const char* name;
        std::string target;
        std::string location;
    } rows[] = {
        {"a CR and a header in the query", "/sub?\rSet-Cookie:a=1", "/sub/?%0DSet-Cookie:a=1"},
        {"a NUL, a tab and DEL", std::string("/sub?a\0b\tc\x7F", 11), "/sub/?a%00b%09c%7F"},
        {"high bytes", "/sub?q=\xE4\xC3\xA4", "/sub/?q=%E4%C3%A4"},
        {"visible ASCII as sent", "/sub?a=%41&b=<\"'>\\", "/sub/?a=%41&b=<\"'>\\"},
        {"escapes in the path as sent", "/s%75b", "/s%75b/"},
        {"high bytes in the path", "/\xC3\xA9t\xC3\xA9", "/%C3%A9t%C3%A9/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string answer =
            h.Get("GET " + row.target + " HTTP/1.1\r\nHost: localhost\r\n\r\n").bytes;
        const HttpAnswer parts = Split(answer);
        EXPECT_EQ(parts.status, "HTTP/1.1 301 Moved Permanently");
        EXPECT_EQ(parts.Header("location"), row.location);
        EXPECT_EQ(answer.find("\r\nSet-Cookie"), std::string::npos);
    }
}

// An absolute-form target is served as its path, through the same decoding and page-name rule
// as an origin-form one; the host part never reaches the page name.
TEST_F(HttpEdges, AnAbsoluteTargetIsServedAsItsPath) {
    h.options.Logging = 1;
    const struct {
        const char* name;
        std::string target;
        std::string status;
        std::string body;  // the body's start, for a 200
    } rows[] = {
        {"http", "http://localhost/plain.txt", "HTTP/1.1 200 OK", "plain"},
        {"https, any case, a port", "HTTPS://LocalHost:8080/plain.txt", "HTTP/1.1 200 OK", "plain"},
        {"escapes decoded", "http://localhost/pl%61in.txt?v=2", "HTTP/1.1 200 OK", "plain"},
        {"host alone", "http://localhost", "HTTP/1.1 200 OK", "home"},
        {"host and query", "http://localhost?x=1", "HTTP/1.1 200 OK", "home"},
        {"a folder without its slash", "http://localhost/sub", "HTTP/1.1 301 Moved Permanently",
         ""},
        {"dots in the path", "http://localhost/../plain.txt", "HTTP/1.1 404 Not Found", ""},
        {"escaped dots in the path", "http://localhost/%2e%2e/plain.txt", "HTTP/1.1 404 Not Found",
         ""},
        {"escapes in the host", "http://..%2f/", "HTTP/1.1 200 OK", "home"},
        {"userinfo", "http://user@localhost/plain.txt", "HTTP/1.1 400 Bad Request", ""},
        {"a backslash in the host", "http://localhost\\..\\plain.txt", "HTTP/1.1 400 Bad Request",
         ""},
        {"no host", "http:///plain.txt", "HTTP/1.1 400 Bad Request", ""},
        {"another scheme", "ftp://localhost/plain.txt", "HTTP/1.1 404 Not Found", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string answer =
            h.Get("GET " + row.target + " HTTP/1.1\r\nHost: localhost\r\n\r\n").bytes;
        const HttpAnswer parts = Split(answer);
        EXPECT_EQ(parts.status, row.status);
        if (!row.body.empty()) {
            EXPECT_TRUE(parts.body.starts_with(row.body)) << answer;
        }
        EXPECT_EQ(parts.Header("content-length"), std::to_string(parts.body.size()));
        // The list and the log keep the target as it was sent.
        EXPECT_NE(
            std::find(h.display.list.begin(), h.display.list.end(), "Requested: " + row.target),
            h.display.list.end());
    }
    EXPECT_EQ(
        Split(h.Get("GET http://localhost/sub?a=1 HTTP/1.1\r\n\r\n").bytes).Header("location"),
        "/sub/?a=1");
    EXPECT_NE(ReadFile(h.app / "Log.log").find("HTTPS://LocalHost:8080/plain.txt"),
              std::string::npos);

    // Without headers the target is read as ever: a name with ":" names no file.
    h.options.Headers = 0;
    EXPECT_EQ(h.Get("GET http://localhost/plain.txt HTTP/1.1\r\n\r\n").bytes,
              BuildNotFoundPage() + kCrLf);
}

// A submission posted to an absolute-form target waits for its form data and stores its entry,
// as one posted to "/GUESTBOOK.CGI" does.
TEST_F(HttpEdges, ASubmissionToAnAbsoluteTargetIsStored) {
    h.options.Guestbook = 1;
    const std::string form = "name=Abs&e-mail=a&comment=c&send=OK";
    const std::string answer =
        Send({"POST http://localhost/GUESTBOOK.CGI HTTP/1.1\r\nContent-Length: " +
                  std::to_string(form.size()) + "\r\n\r\n" + form.substr(0, 7),
              form.substr(7)});
    EXPECT_EQ(Split(answer).status, "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Abs&nbsp;"), std::string::npos) << answer;
    EXPECT_EQ(StoredEntries(), 1u);
}

// A chunked submission is decoded and stored as its fields say; a body the server does not read
// gets a status that says why and stores nothing.
TEST_F(HttpEdges, AChunkedSubmissionIsStoredAsItsFieldsSay) {
    h.options.Guestbook = 1;
    const std::string head = "POST /guestbook.cgi HTTP/1.1\r\nHost: localhost\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
    const std::string form = "name=Ann&e-mail=ann@example.org&comment=Chunks+arrive&send=OK";
    const std::string body = Chunked(form, 7);
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        bool end_early;
        std::string status;
        bool stored;
    } rows[] = {
        {"in one piece", {head + chunked + body}, false, "HTTP/1.1 200 OK", true},
        {"in pieces",
         {head + chunked, body.substr(0, 5), body.substr(5, 20), body.substr(25)},
         false,
         "HTTP/1.1 200 OK",
         true},
        {"a Content-Length beside it",
         {head + "Content-Length: 3\r\n" + chunked + body},
         false,
         "HTTP/1.1 200 OK",
         true},
        {"to an absolute target",
         {"POST http://localhost/GUESTBOOK.CGI HTTP/1.1\r\n" + chunked + body},
         false,
         "HTTP/1.1 200 OK",
         true},
        {"a malformed size",
         {head + chunked + "7x\r\nname=An\r\n0\r\n\r\n"},
         false,
         "HTTP/1.1 400 Bad Request",
         false},
        {"a chunk past 1 MiB",
         {head + chunked + "100001\r\n"},
         false,
         "HTTP/1.1 413 Content Too Large",
         false},
        {"chunks past 1 MiB together",
         {head + chunked + "80000\r\n" + std::string(0x80000, 'a') + "\r\n80001\r\n"},
         false,
         "HTTP/1.1 413 Content Too Large",
         false},
        {"ended before the last chunk",
         {head + chunked + body.substr(0, 30)},
         true,
         "HTTP/1.1 400 Bad Request",
         false},
        {"another coding",
         {head + "Transfer-Encoding: gzip\r\n\r\n" + form},
         false,
         "HTTP/1.1 501 Not Implemented",
         false},
        {"a list of codings",
         {head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + body},
         false,
         "HTTP/1.1 501 Not Implemented",
         false},
        {"a blank before the colon",
         {head + "Transfer-Encoding : chunked\r\n\r\n" + body},
         false,
         "HTTP/1.1 400 Bad Request",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = StoredEntries();
        const std::string answer = Send(row.pieces, row.end_early);
        const HttpAnswer parts = Split(answer);
        EXPECT_EQ(parts.status, row.status);
        EXPECT_EQ(parts.Header("content-length"), std::to_string(parts.body.size()));
        EXPECT_EQ(StoredEntries(), before + (row.stored ? 1 : 0));
        if (row.stored) {
            EXPECT_NE(answer.find("Ann&nbsp;"), std::string::npos) << answer;
            EXPECT_NE(answer.find("Chunks arrive"), std::string::npos);
        }
    }
}

// A request that needs no form data is answered from its head, its chunked body left unread.
TEST_F(HttpEdges, AGetWithAChunkedBodyIsAnsweredFromItsHead) {
    const std::string answer =
        Send({"GET /plain.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nab"});
    const HttpAnswer parts = Split(answer);
    EXPECT_EQ(parts.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(parts.body, "plain\r\n");
    EXPECT_EQ(
        Split(h.Get("GET /plain.txt HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n").bytes).status,
        "HTTP/1.1 501 Not Implemented");
}

}  // namespace
}  // namespace qv::test
