// Uploads through real loopback sockets: files PUT and posted by the upload page's form into the
// upload folder, stored whole under a free name or not at all, the refusals of every limit, cut
// bodies that leave nothing, uploads at once, and uploaded pages served back as they came.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/http_answer_parts.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/random_bytes.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr std::size_t kMegabyte = std::size_t{1024} * 1024;
// Short, so that a client that falls silent is given up long before the 10 seconds its test waits.
constexpr unsigned long long kTimeoutMs = 1500;

// Leaves the head open: the caller must add the blank line that ends it. The row without length or
// chunks passes "\r\n" as `headers` for just that purpose.
std::string Head(std::string_view target, std::string_view headers) {
    return "PUT " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(headers);
}

// A PUT of `body` with its length, after `headers` (each ending in CR LF).
std::string Put(std::string_view target, std::string_view body, std::string_view headers = "") {
    return Head(target, headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

// A PUT of `body` in chunks of at most 64 KiB.
std::string PutChunked(std::string_view target, std::string_view body,
                       std::string_view headers = "") {
    std::string request = Head(target, headers) + "Transfer-Encoding: chunked\r\n\r\n";
    // 200,000 bytes make three pieces of 65536 ("10000" in hex) and one of 3392 ("d40"). An empty
    // body skips the loop, since a chunk of size zero would already end the request.
    for (std::size_t at = 0; at < body.size(); at += 65536) {
        const std::string_view piece = body.substr(at, 65536);
        char size[20];
        // Chunk sizes are hex without a prefix. The buffer holds the 16 digits of a 64-bit size,
        // CR LF and the closing NUL, 19 characters in all.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        request.append(size).append(piece).append("\r\n");
    }
    // The chunk of size zero marks the end of the body, and the blank line after it says that no
    // trailer fields follow.
    return request + "0\r\n\r\n";
}

struct FormPart {
    std::string field;
    // Without a value the part is a plain field such as the token; with one it is a file, even if
    // the name is an empty string.
    std::optional<std::string> filename;
    std::string content;
};

// A form's post to `target` as a browser sends it, with `headers` before the form's own.
std::string PostForm(std::string_view target, const std::vector<FormPart>& parts,
                     std::string_view headers = "") {
    // The boundary must not occur in any part's content, or the part would end there. In the body
    // it has two more dashes in front, and the last delimiter has two behind it as well.
    const std::string boundary = "----qvFormBoundary7MA4YWxk";
    std::string body;
    for (const FormPart& part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.field + "\"";
        if (part.filename) {
            body +=
                "; filename=\"" + *part.filename + "\"\r\nContent-Type: application/octet-stream";
        }
        // The CR LF after the content belongs to the delimiter that follows, not to the file, so
        // the stored file must not end with it.
        body += "\r\n\r\n" + part.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" +
           std::string(headers) + "Content-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

ServerSeams ShortTimeout() {
    ServerSeams seams = TestSeams();
    seams.request_timeout_ms = kTimeoutMs;
    return seams;
}

// Each test gets a server of its own with a fresh display, and the upload folder lies inside the
// server's root so that stored files can also be fetched. Options are read at the start, so a test
// that changes one has to call Restart.
class Uploads : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirectories(inbox);
        // A page of the site outside the upload folder, whose placeholder the server fills. It is
        // the counterpart to uploaded pages, which must keep theirs.
        WriteFile(h.root / "page.html", "<p>$ip</p>");
        h.options.Headers = 1;
        h.options.Upload = 1;
        h.options.UploadFolder = inbox;
        // Equals kMegabyte, so the bodies of exactly the cap and of one byte more are built from
        // that constant. Change the two together.
        h.options.UploadMaxMb = 1;
        ASSERT_TRUE(h.Start());
    }

    // Starts the server anew, so that it takes the options as they are now.
    void Restart() {
        h.server->StopServer();
        ASSERT_TRUE(h.Start());
    }

    // Everything in the upload folder, hidden names included, with its content.
    Files Folder() const {
        Files files;
        for (const auto& entry : fs::directory_iterator(inbox)) {
            files[entry.path().filename().string()] = ReadFile(entry.path().string());
        }
        return files;
    }

    void Empty() const {
        for (const auto& entry : fs::directory_iterator(inbox)) fs::remove_all(entry.path());
    }

    // Counts since the server's display began, not since the last request. AtOnce relies on that,
    // so its target must not have been requested earlier in the same test.
    std::size_t Requested(std::string_view target) const {
        const std::string line = "Requested: " + std::string(target);
        return static_cast<std::size_t>(
            std::count(h.display.list.begin(), h.display.list.end(), line));
    }

    bool Listed(const std::string& line) const {
        return std::find(h.display.list.begin(), h.display.list.end(), line) !=
               h.display.list.end();
    }

    // Sends `first` on each of `requests`' connections, waits until the server has begun each of
    // the uploads (its target requested `count` times), then sends the rest and reads the answers.
    std::vector<HttpAnswer> AtOnce(const std::vector<std::string>& requests,
                                   std::string_view target, std::size_t first) {
        // Read here, so that the client thread works with a plain copy and leaves the harness to
        // the test's own thread.
        const int port = h.port();
        // Written by the test's thread and read by the client's, hence atomic. It is declared
        // before the future, which refers to it and so must go first.
        std::atomic<bool> begun = false;
        auto client = std::async(std::launch::async, [port, &requests, &begun, first] {
            std::vector<int> fds;
            fds.reserve(requests.size());
            for (const std::string& request : requests) {
                fds.push_back(ConnectLoopback(port));
                SendAll(fds.back(), std::string_view(request).substr(0, first));
            }
            // Waits 10 seconds at most (1000 times 10 ms). If an upload never begins, the client
            // still sends the rest and the test fails on its checks instead of hanging.
            for (int waits = 0; !begun && waits < 1000; ++waits) std::this_thread::sleep_for(10ms);
            std::vector<HttpAnswer> answers;
            answers.reserve(fds.size());
            // Sending is finished on all connections before any answer is read, so no upload has
            // to wait for another one's answer. Answers are then read in the order of `requests`,
            // so answer i belongs to request i.
            for (std::size_t i = 0; i < fds.size(); ++i) {
                SendAll(fds[i], std::string_view(requests[i]).substr(first));
            }
            for (const int fd : fds) answers.push_back(Split(ReadUntilClose(fd).bytes));
            return answers;
        });
        // The condition has two jobs: it releases the client once enough uploads have begun, and
        // it ends the run when the client has all its answers.
        h.RunUntil(
            [&] {
                if (Requested(target) >= requests.size()) begun = true;
                return client.wait_for(0s) == std::future_status::ready;
            },
            30s);
        return client.get();
    }

    ServerHarness h{ShortTimeout()};
    // Built from h.root, so it must stay below `h`: members are initialised in the order of their
    // declaration.
    const std::string inbox = h.root / "inbox";
};

// Each PUT is stored whole under its name or the next free one, or refused with its reason and
// nothing left: no file, no temporary, nothing there before changed.
TEST_F(Uploads, APutIsStoredUnderAFreeNameOrRefusedLeavingNothing) {
    // Larger than one chunk of 64 KiB, so the chunked row has to join four pieces in order.
    const std::string file = RandomBytes(200'000, 7);
    const std::string cap(kMegabyte, 'c');
    // Sent with a length, this can be refused from the head alone. Sent in chunks it is 16 full
    // ones and a last one of a single byte, so the cap is crossed only at the very end, when a
    // megabyte has already arrived.
    const std::string over(kMegabyte + 1, 'o');
    // The status tells a bad name from a wrong place. "/inbox/.." ends in a name that is refused,
    // giving 400, while "/inbox/../a.txt" has a good name but not in the upload folder, giving
    // 403. The same-site Origin row writes the host in capitals, since host names match in any
    // case.
    const struct {
        const char* name;
        std::string request;
        // Files put into the folder before the request; they must still be there unchanged after
        // it, whatever the answer.
        Files before;
        std::string status;
        std::string stored;  // the name stored under, for a 201
        std::string content;
        // The stored name, not the one asked for, percent-encoded for use as a target: "a (1).txt"
        // becomes "a%20%281%29.txt".
        std::string location;
    } rows[] = {
        {"a small file",
         Put("/inbox/a.txt", "hello"),
         {},
         "201 Created",
         "a.txt",
         "hello",
         "/inbox/a.txt"},
        {"an empty file",
         Put("/inbox/empty.txt", ""),
         {},
         "201 Created",
         "empty.txt",
         "",
         "/inbox/empty.txt"},
        {"chunks",
         PutChunked("/inbox/c.bin", file),
         {},
         "201 Created",
         "c.bin",
         file,
         "/inbox/c.bin"},
        {"an escaped name",
         Put("/inbox/caf%C3%A9%20%26%20x.txt", "e"),
         {},
         "201 Created",
         "caf\xC3\xA9 & x.txt",
         "e",
         "/inbox/caf%C3%A9%20%26%20x.txt"},
        {"a taken name",
         Put("/inbox/a.txt", "new"),
         {{"a.txt", "old"}},
         "201 Created",
         "a (1).txt",
         "new",
         "/inbox/a%20%281%29.txt"},
        {"two taken names",
         Put("/inbox/a.txt", "new"),
         {{"a.txt", "0"}, {"a (1).txt", "1"}},
         "201 Created",
         "a (2).txt",
         "new",
         "/inbox/a%20%282%29.txt"},
        {"If-None-Match: * on a free name",
         Put("/inbox/a.txt", "new", "If-None-Match: *\r\n"),
         {},
         "201 Created",
         "a.txt",
         "new",
         "/inbox/a.txt"},
        {"If-None-Match: * on a taken name",
         Put("/inbox/a.txt", "new", "If-None-Match: *\r\n"),
         {{"a.txt", "old"}},
         "409 Conflict",
         "",
         "",
         ""},
        {"exactly the cap",
         Put("/inbox/cap.bin", cap),
         {},
         "201 Created",
         "cap.bin",
         cap,
         "/inbox/cap.bin"},
        {"a length over the cap",
         Put("/inbox/over.bin", over),
         {},
         "413 Content Too Large",
         "",
         "",
         ""},
        {"chunks growing over the cap",
         PutChunked("/inbox/over.bin", over),
         {},
         "413 Content Too Large",
         "",
         "",
         ""},
        {"no length and no chunks",
         Head("/inbox/a.txt", "\r\n"),
         {},
         "411 Length Required",
         "",
         "",
         ""},
        {"another coding",
         Head("/inbox/a.txt", "Transfer-Encoding: gzip, chunked\r\n\r\n"),
         {},
         "501 Not Implemented",
         "",
         "",
         ""},
        {"the parent", Put("/inbox/..", "x"), {}, "400 Bad Request", "", "", ""},
        {"an escaped slash", Put("/inbox/a%2Fb.txt", "x"), {}, "400 Bad Request", "", "", ""},
        {"an escaped backslash", Put("/inbox/a%5Cb.txt", "x"), {}, "400 Bad Request", "", "", ""},
        {"a hidden name", Put("/inbox/.hidden", "x"), {}, "400 Bad Request", "", "", ""},
        {"the settings file's name",
         Put("/inbox/Quorvane.ini", "x"),
         {},
         "400 Bad Request",
         "",
         "",
         ""},
        {"a control byte", Put("/inbox/a%01b.txt", "x"), {}, "400 Bad Request", "", "", ""},
        {"255 bytes",
         Put("/inbox/" + std::string(255, 'n'), "x"),
         {},
         "201 Created",
         std::string(255, 'n'),
         "x",
         "/inbox/" + std::string(255, 'n')},
        {"256 bytes",
         Put("/inbox/" + std::string(256, 'n'), "x"),
         {},
         "400 Bad Request",
         "",
         "",
         ""},
        {"no name", Put("/inbox/", "x"), {}, "400 Bad Request", "", "", ""},
        {"the server directory", Put("/a.txt", "x"), {}, "403 Forbidden", "", "", ""},
        {"another folder", Put("/other/a.txt", "x"), {}, "403 Forbidden", "", "", ""},
        {"a folder in the upload folder",
         Put("/inbox/sub/a.txt", "x"),
         {},
         "403 Forbidden",
         "",
         "",
         ""},
        {"the folder climbed out of", Put("/inbox/../a.txt", "x"), {}, "403 Forbidden", "", "", ""},
        {"an Origin of another site",
         Put("/inbox/a.txt", "x", "Origin: http://evil.example\r\n"),
         {},
         "403 Forbidden",
         "",
         "",
         ""},
        {"a Referer of another site",
         Put("/inbox/a.txt", "x", "Referer: http://evil.example/upload.html\r\n"),
         {},
         "403 Forbidden",
         "",
         "",
         ""},
        {"an Origin of the same site",
         Put("/inbox/a.txt", "x", "Origin: http://LOCALHOST\r\n"),
         {},
         "201 Created",
         "a.txt",
         "x",
         "/inbox/a.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Empty();
        for (const auto& [name, content] : row.before) WriteFile(inbox + "/" + name, content);
        const HttpAnswer answer = Split(h.Get(row.request).bytes);
        EXPECT_EQ(answer.status, "HTTP/1.1 " + row.status);
        // Starts from the files there before, and a stored upload adds exactly one. For a refusal
        // nothing is added, so the check below demands an untouched folder.
        Files expected = row.before;
        if (!row.stored.empty()) {
            expected[row.stored] = row.content;
            EXPECT_EQ(answer.body, row.stored + "\r\n");
            EXPECT_EQ(answer.Header("content-type"), "text/plain; charset=utf-8");
            EXPECT_EQ(answer.Header("location"), row.location);
        }
        EXPECT_EQ(Folder(), expected);
    }
}

// With uploads off, or with answers without headers, a PUT is answered as it was before uploads
// existed and writes nothing.
TEST_F(Uploads, WithUploadsOffAPutIsAnsweredAsBefore) {
    const std::string request = Put("/inbox/a.txt", "x");
    const std::string form = PostForm("/inbox/", {{"file", "a.txt", "x"}});
    // The Date header may differ between two otherwise equal answers, so it is taken out before
    // they are compared.
    const auto without_date = [](const std::string& bytes) {
        return std::regex_replace(bytes, std::regex("Date: [^\r]*\r\n"), "");
    };
    for (const int headers : {1, 0}) {
        SCOPED_TRACE(headers);
        h.options.Headers = headers;
        h.options.Upload = 0;
        Restart();
        // The answers with uploads off are the yardstick for those with uploads on. Both are taken
        // from the same server setup, with no bytes written down here.
        const std::string put_before = without_date(h.Get(request).bytes);
        const std::string form_before = without_date(h.Get(form).bytes);
        if (headers == 1) {
            EXPECT_EQ(Split(put_before).status, "HTTP/1.1 501 Not Implemented");
        }
        h.options.Upload = 1;
        Restart();
        // Only without headers must switching uploads on change nothing. With headers the same PUT
        // would be taken and stored, so it is not sent again and the folder check below covers the
        // refused requests.
        if (headers == 0) {
            EXPECT_EQ(without_date(h.Get(request).bytes), put_before);
            EXPECT_EQ(without_date(h.Get(form).bytes), form_before);
        }
        EXPECT_TRUE(Folder().empty());
    }
}

// Less free space than the reserve refuses every upload before anything is written.
TEST_F(Uploads, AnUploadThatWouldCrossTheReserveIsRefused) {
    // About two billion megabytes, more than the disk under the test has free, so even one byte
    // would cross the reserve. The chunked request gives no length and must be refused all the
    // same.
    h.options.UploadReserveMb = INT_MAX;
    Restart();
    for (const std::string& request : {Put("/inbox/a.txt", "x"), PutChunked("/inbox/a.txt", "x")}) {
        EXPECT_EQ(Split(h.Get(request).bytes).status, "HTTP/1.1 507 Insufficient Storage");
        EXPECT_TRUE(Folder().empty());
    }
}

// A body that ends before it is whole leaves nothing, however the connection ends.
TEST_F(Uploads, ABodyCutShortLeavesNothing) {
    // Well under the cap of one megabyte, so that only the cut can be the reason nothing is
    // stored.
    const std::string body = RandomBytes(400'000, 3);
    // kEnd closes the sending side but goes on reading, kReset drops the connection at once, and
    // kSilence keeps it open without sending, so that the server's time limit has to end it.
    enum class Cut { kEnd, kReset, kSilence };
    const struct {
        const char* name;
        std::string request;
        Cut cut;
    } rows[] = {
        {"the client ends", Put("/inbox/cut.bin", body), Cut::kEnd},
        {"the client resets", Put("/inbox/cut.bin", body), Cut::kReset},
        {"the client falls silent", Put("/inbox/cut.bin", body), Cut::kSilence},
        {"chunks, the client ends", PutChunked("/inbox/cut.bin", body), Cut::kEnd},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows expect the same line on the display, so the search below starts after the lines
        // already there. Otherwise the line of an earlier row would satisfy a later one.
        const std::size_t lines = h.display.list.size();
        const int port = h.port();
        const std::string half = row.request.substr(0, row.request.size() / 2);
        auto client = std::async(std::launch::async, [port, half, cut = row.cut] {
            const int fd = ConnectLoopback(port);
            SendAll(fd, half);
            // Gives the server time to take in the half that was sent and begin the upload before
            // the connection is cut.
            std::this_thread::sleep_for(100ms);
            if (cut == Cut::kReset) {
                CloseWithReset(fd);
                return Answer{};
            }
            if (cut == Cut::kEnd) shutdown(fd, SHUT_WR);
            return ReadUntilClose(fd, 10s);
        });
        const std::string line = "Upload of cut.bin from 127.0.0.1 cut short";
        // Waits for the client and the display line together, as either may come first. The
        // client's part takes up to the server's time limit in the silent row.
        EXPECT_TRUE(h.RunUntil(
            [&] {
                return client.wait_for(0s) == std::future_status::ready &&
                       std::find(h.display.list.begin() + static_cast<long>(lines),
                                 h.display.list.end(), line) != h.display.list.end();
            },
            10s));
        // A cut upload gets no answer at all, not even an error. After a reset there is nothing to
        // read, so that row returns an empty Answer itself.
        EXPECT_EQ(client.get().bytes, "");
        EXPECT_TRUE(Folder().empty());
    }
}

// Four uploads at once from one address are taken; a fifth is refused, and once they end their
// places are free again.
TEST_F(Uploads, AFifthUploadAtOnceFromOneAddressIsRefused) {
    std::vector<std::string> requests;
    requests.reserve(5);
    for (int i = 0; i < 5; ++i) requests.push_back(Put("/inbox/same.txt", std::to_string(i)));
    // Holds back the last byte, which is the whole one-digit body. The server has each full head
    // but no upload can finish, so all five are open at the same time.
    const std::size_t head = requests[0].size() - 1;
    const std::vector<HttpAnswer> answers = AtOnce(requests, "/inbox/same.txt", head);
    std::vector<std::string> statuses;
    statuses.reserve(answers.size());
    for (const HttpAnswer& answer : answers) statuses.push_back(answer.status);
    // Which of the five is refused depends on the order the server meets them in, so the statuses
    // are counted rather than matched to requests.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "HTTP/1.1 201 Created"), 4);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "HTTP/1.1 429 Too Many Requests"), 1);
    EXPECT_EQ(Folder().size(), 4U);
    // Would be refused too if the finished uploads still held their places.
    EXPECT_EQ(Split(h.Get(Put("/inbox/after.txt", "a")).bytes).status, "HTTP/1.1 201 Created");
}

// Uploads of one name at once each get a name of their own; none replaces another, nor the file
// there before.
TEST_F(Uploads, UploadsOfOneNameAtOnceAreStoredApart) {
    WriteFile(inbox + "/same.txt", "there before");
    const std::vector<std::string> bodies = {RandomBytes(100'000, 1), RandomBytes(100'000, 2)};
    const std::vector<std::string> requests = {Put("/inbox/same.txt", bodies[0]),
                                               Put("/inbox/same.txt", bodies[1])};
    // Stops half-way through each body, so both uploads are under way before either can be given
    // its final name. One value serves both requests because they are equally long.
    const std::size_t first = requests[0].size() - 50'000;
    const std::vector<HttpAnswer> answers = AtOnce(requests, "/inbox/same.txt", first);
    ASSERT_EQ(answers.size(), 2U);
    Files expected = {{"same.txt", "there before"}};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, "HTTP/1.1 201 Created");
        // The answer's body is the stored name and CR LF. Which upload gets which number is not
        // fixed, so the name is taken from the answer and paired with the body that was sent on
        // that connection.
        const std::string name = answers[i].body.substr(0, answers[i].body.find('\r'));
        expected[name] = bodies[i];
    }
    // Had both answers given the same name, `expected` would hold two files instead of three, and
    // the check of the two names below would fail as well.
    EXPECT_EQ(Folder(), expected);
    EXPECT_TRUE(expected.contains("same (1).txt") && expected.contains("same (2).txt"));
}

// The upload page's form stores its files with the page's token, and nothing without it.
TEST_F(Uploads, AFormIsStoredOnlyWithThePagesToken) {
    const HttpAnswer page =
        Split(h.Get("GET /upload.html HTTP/1.1\r\nHost: localhost\r\n\r\n").bytes);
    std::smatch found;
    // The match refers to the text of page.body, which therefore has to be a named object that
    // outlives it. The token is copied out as a string below.
    ASSERT_TRUE(
        std::regex_search(page.body, found, std::regex("name=\"token\" value=\"([0-9a-f]{32})\"")));
    const std::string token = found[1];
    const std::string data = RandomBytes(300'000, 5);
    const FormPart a{"file", "a.bin", data};
    const FormPart b{"file", "b <&>.txt", "text"};
    // The token has to come before the files: a form that sends it last is refused like one
    // without it, and its file is not kept. For a file sent with a Windows path only the last part
    // counts, so "C:\x\c.txt" is stored as "c.txt".
    const struct {
        const char* name;
        std::string request;
        std::string status;
        Files stored;
    } rows[] = {
        {"with the token",
         PostForm("/inbox/", {{"token", {}, token}, a, b}),
         "201 Created",
         {{"a.bin", data}, {"b <&>.txt", "text"}}},
        {"chosen in a folder",
         PostForm("/inbox/", {{"token", {}, token}, {"file", "C:\\x\\c.txt", "c"}}),
         "201 Created",
         {{"c.txt", "c"}}},
        {"without the token", PostForm("/inbox/", {a, b}), "403 Forbidden", {}},
        {"another token",
         PostForm("/inbox/", {{"token", {}, std::string(32, '0')}, a}),
         "403 Forbidden",
         {}},
        {"the token after the file",
         PostForm("/inbox/", {a, {"token", {}, token}}),
         "403 Forbidden",
         {}},
        {"from another site",
         PostForm("/inbox/", {{"token", {}, token}, a}, "Origin: http://evil.example\r\n"),
         "403 Forbidden",
         {}},
        {"a refused name",
         PostForm("/inbox/", {{"token", {}, token}, {"file", ".hidden", "h"}}),
         "400 Bad Request",
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Empty();
        const HttpAnswer answer = Split(h.Get(row.request).bytes);
        EXPECT_EQ(answer.status, "HTTP/1.1 " + row.status);
        EXPECT_EQ(Folder(), row.stored);
        // A form is answered with a page that links back to the form, where a PUT gets plain text.
        if (row.status == "201 Created") {
            EXPECT_EQ(answer.Header("content-type"), "text/html; charset=utf-8");
            EXPECT_NE(answer.body.find("href=\"/upload.html\""), std::string::npos);
        }
    }
    EXPECT_EQ(token.size(), 32U);
}

// An uploaded page is the visitor's: offered as a download, exactly as sent, its placeholders
// unfilled, however its address is spelt; a page of the site beside it is filled as ever.
TEST_F(Uploads, AnUploadedPageIsServedAsAnAttachmentUnfilled) {
    for (const char* name : {"p.html", "P.HTM", "p.svg", "p.xhtml"}) {
        ASSERT_EQ(Split(h.Get(Put(std::string("/inbox/") + name, "<p>$ip</p>")).bytes).status,
                  "HTTP/1.1 201 Created");
    }
    // The rows spell one folder in several ways: a doubled slash, "%69" for "i", and a slash or
    // backslash, plain or escaped. All of them reach the uploaded file, so a decision made on the
    // raw target would let some of them serve the page as one of the site's own.
    const struct {
        const char* target;
        std::string disposition;
    } rows[] = {
        {"/inbox/p.html", "attachment; filename=\"p.html\""},
        {"/inbox/P.HTM", "attachment; filename=\"P.HTM\""},
        {"/inbox/p.svg", "attachment; filename=\"p.svg\""},
        {"/inbox/p.xhtml", "attachment; filename=\"p.xhtml\""},
        {"/inbox//p.html", "attachment; filename=\"p.html\""},
        {"/%69nbox/p.html", "attachment; filename=\"p.html\""},
        {"/inbox%2Fp.html", "attachment; filename=\"p.html\""},
        {"/inbox\\p.html", "attachment; filename=\"p.html\""},
        {"/inbox%5Cp.html", "attachment; filename=\"p.html\""},
        {"/inbox\\p.svg", "attachment; filename=\"p.svg\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        const HttpAnswer answer = Split(
            h.Get("GET " + std::string(row.target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n").bytes);
        EXPECT_EQ(answer.status, "HTTP/1.1 200 OK");
        EXPECT_EQ(answer.Header("content-disposition"), row.disposition);
        // Equal to what was uploaded, so "$ip" is still there; a filled page would show the
        // visitor's address in its place.
        EXPECT_EQ(answer.body, "<p>$ip</p>");
    }
    const HttpAnswer site =
        Split(h.Get("GET /page.html HTTP/1.1\r\nHost: localhost\r\n\r\n").bytes);
    EXPECT_EQ(site.Header("content-disposition"), "");
    // The same text in a page of the site must lose its placeholder. This shows that filling works
    // here, and that the uploads above were left alone on purpose.
    EXPECT_EQ(site.body.find("$ip"), std::string::npos);
}

// The window's lines of uploads: the progress while one arrives, then what became of it.
TEST_F(Uploads, TheDisplayShowsEachUploadAndItsEnd) {
    const std::string body(300'000, 'b');
    const std::string request = Put("/inbox/big.bin", body);
    // Holds back the last 100,000 bytes until the upload has begun, so there is a time when it is
    // only partly received and a progress line can appear.
    AtOnce({request}, "/inbox/big.bin", request.size() - 100'000);
    h.Get(Put("/inbox/.hidden", "x"));
    const int port = h.port();
    // The head is far shorter than 1000 bytes, so the server gets a full head and the start of the
    // body before the sending side closes. The capture is a copy that the client owns.
    h.WithClient([port, half = request.substr(0, 1000)] {
        const int fd = ConnectLoopback(port);
        SendAll(fd, half);
        shutdown(fd, SHUT_WR);
        return ReadUntilClose(fd);
    });
    ASSERT_FALSE(h.display.upload_lines.empty());
    // The amount received so far depends on timing and is left open, but the total is fixed:
    // 300,000 bytes show as 300.0 KB, so a KB here is 1000 bytes.
    EXPECT_TRUE(
        std::regex_match(h.display.upload_lines.front(),
                         std::regex("Receiving big\\.bin: .* of 300\\.0 KB from 127\\.0\\.0\\.1")))
        << h.display.upload_lines.front();
    const std::string received = "Received big.bin (300.0 KB) from 127.0.0.1";
    EXPECT_TRUE(Listed(received));
    // A finished upload is looked for among the notices as well as in the list; the refused and
    // the cut one are looked for in the list alone.
    EXPECT_NE(std::find(h.display.notices.begin(), h.display.notices.end(), received),
              h.display.notices.end());
    EXPECT_TRUE(Listed("Upload of .hidden from 127.0.0.1 refused (400)"));
    EXPECT_TRUE(Listed("Upload of big.bin from 127.0.0.1 cut short"));
}

}  // namespace
}  // namespace qv::test
