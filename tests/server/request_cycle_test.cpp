// The request cycle through real loopback sockets: answers byte for byte, list lines, counts,
// refusals, waits and their bounds.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "server/answer/html_data.h"
#include "tests/kit/requests.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// Built from the server's own page function, so the tests follow its wording and check which page
// is sent, plus the line end after it.
std::string NotFoundAnswer() { return BuildNotFoundPage() + kCrLf; }

// A served directory with a default page, a subdirectory, hidden parts and links.
class RequestCycle : public ::testing::Test {
  protected:
    void SetUp() override {
        // Three spellings of the address mark, to be replaced whatever their case, and a $counter
        // that must reach the client unchanged.
        WriteFile(h.root / "index.html", "Hello $ip and $IP and $iP, $counter");
        WriteFile(h.root / "empty.html", "");
        WriteFile(h.root / "sub/page.html", "in sub");
        WriteFile(h.root / "guestbook.cgi.txt", "x");
        // This file and the other hidden ones really exist, so a not-found answer for them comes
        // from the name rule and not from a missing file.
        WriteFile(h.root / ".git/config", "secret");
        WriteFile(h.root / "sub/.env", "secret");
        WriteFile(h.root / ".hidden.html", "secret");
        // The literal is split because "\x01b" would be read as the single byte 0x1B, the b being
        // a hex digit.
        WriteFile(h.root / std::string("a\x01"
                                       "b.html"),
                  "control");
        WriteFile(outside / "secret.html", "outside");
        std::filesystem::create_symlink(outside / "secret.html", h.root / "link-out.html");
        // A relative link, which names the outside directory as a sibling of the served one.
        // Together with the absolute link above it covers both ways for a link to lead out.
        std::filesystem::create_symlink(
            "../" + std::filesystem::path(outside.path()).filename().string(), h.root / "dir-out");
        std::filesystem::create_symlink("sub/page.html", h.root / "link-in.html");
        ASSERT_TRUE(h.Start());
        // A fixed interface address makes the replacement of $ip predictable on whatever machine
        // runs the tests.
        h.server->sckWS().SetLocalInterfaces(SingleInterface("192.0.2.44"));
        ip = "192.0.2.44";
    }

    ServerHarness h;
    // Lies apart from the served root, so anything reached through a link to it must count as not
    // found.
    TempDir outside;
    std::string ip;
};

TEST_F(RequestCycle, AnswersByteForByte) {
    // The expected bytes hold no status line and no headers, so the end of the connection is what
    // tells the client that the page is complete.
    const std::string index = "Hello " + ip + " and " + ip + " and " + ip + ", $counter" + kCrLf;
    const struct {
        const char* name;
        std::string request;
        std::string answer;
    } rows[] = {
        {"root serves the default page", Get("/"), index},
        {"the default page by name", Get("/index.html"), index},
        {"a post is served like a get", "POST /index.html HTTP/1.0\r\n\r\n", index},
        {"an empty file is a line end alone", Get("/empty.html"), kCrLf},
        {"a page in a subdirectory", Get("/sub/page.html"), "in sub" + kCrLf},
        {"a backslash separates too", Get("/sub\\page.html"), "in sub" + kCrLf},
        {"a symlink within the directory", Get("/link-in.html"), "in sub" + kCrLf},
        {"a missing page", Get("/nope.html"), NotFoundAnswer()},
        {"the default page in capitals is not it", Get("/INDEX.HTML"), NotFoundAnswer()},
        {"dot-dot up", Get("/../index.html"), NotFoundAnswer()},
        {"dot-dot inside", Get("/sub/../index.html"), NotFoundAnswer()},
        {"backslash dot-dot", Get("/sub\\..\\index.html"), NotFoundAnswer()},
        {"percent-encoded dots stay literal", Get("/%2e%2e/index.html"), NotFoundAnswer()},
        {"a colon", Get("/c:index.html"), NotFoundAnswer()},
        {"a star", Get("/ind*.html"), NotFoundAnswer()},
        {"a question mark", Get("/index.htm?"), NotFoundAnswer()},
        {"a query part", Get("/index.html?x=1"), NotFoundAnswer()},
        {"double slash", Get("//"), NotFoundAnswer()},
        {"a one-character target", Get("x"), NotFoundAnswer()},
        {"a trailing separator", Get("/sub/"), NotFoundAnswer()},
        {"a directory", Get("/sub"), NotFoundAnswer()},
        {"a hidden directory", Get("/.git/config"), NotFoundAnswer()},
        {"a hidden file in a subdirectory", Get("/sub/.env"), NotFoundAnswer()},
        {"a hidden page", Get("/.hidden.html"), NotFoundAnswer()},
        {"a symlink out of the directory", Get("/link-out.html"), NotFoundAnswer()},
        {"through a linked directory outside", Get("/dir-out/secret.html"), NotFoundAnswer()},
        {"a control character",
         Get("/a\x01"
             "b.html"),
         NotFoundAnswer()},
        {"the guestbook script is an ordinary name", Get("/guestbook.cgi"), NotFoundAnswer()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The free Get builds the text of a request, while h.Get sends whatever text it is given.
        // That is why the POST row can pass its request in full.
        const Answer answer = h.Get(row.request);
        EXPECT_TRUE(answer.orderly_close);
        EXPECT_EQ(answer.bytes, row.answer);
    }
    EXPECT_EQ(h.state().ActiveRequests, 0);
    // Not-found answers count as well: the counter rises by one for each row, because one server
    // handles the whole table.
    EXPECT_EQ(h.state().ConnectionIndex, static_cast<int>(std::size(rows)));
    // Every answered connection has given its element back, however it was closed.
    EXPECT_TRUE(h.RunUntil([&] { return h.server->sckWS().LoadedIndexes().empty(); }));
}

// The second request carries another version and a header, and neither may show in the list. The
// requests run one after the other, so the order of the four lines is fixed.
TEST_F(RequestCycle, ListsTheClientThenTheTargetAsRead) {
    h.Get(Get("/"));
    h.Get("GET /sub/page.html HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::vector<std::string> expected = {"127.0.0.1 Connected", "Requested: /",
                                               "127.0.0.1 Connected", "Requested: /sub/page.html"};
    EXPECT_EQ(h.display.list, expected);
}

TEST_F(RequestCycle, TargetRunningAcrossTheLineEndIsNotFound) {
    // No space follows the target on its own line, so it runs on to the next space, the one after
    // "Host:". The list shows the line end inside it as %0D%0A, so one request cannot fill two
    // lines.
    const Answer answer = h.Get("GET /index.html\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.bytes, NotFoundAnswer());
    EXPECT_EQ(h.display.list.back(), "Requested: /index.html%0D%0AHost:");
}

TEST_F(RequestCycle, AnswersARequestWrittenOneByteAtATime) {
    const int port = h.port();
    const Answer answer = h.WithClient([port] {
        const int fd = ConnectLoopback(port);
        const int on = 1;
        // Without this, TCP may hold small writes back and join them, and the server would get
        // several bytes at once.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (char c : Get("/sub/page.html")) {
            SendAll(fd, std::string_view(&c, 1));
            std::this_thread::sleep_for(1ms);
        }
        return ReadUntilClose(fd);
    });
    EXPECT_EQ(answer.bytes, "in sub" + kCrLf);
}

TEST_F(RequestCycle, ASubmissionWaitsForTheAnnouncedFormData) {
    // With this option on, /guestbook.cgi takes a form submission; in the table above, the same
    // name gets the not-found page.
    h.options.Guestbook = 1;
    const int port = h.port();
    const Answer answer = h.WithClient([port] {
        const std::string form = "name=Ann&e-mail=a&comment=c&send=OK";
        const int fd = ConnectLoopback(port);
        // Announces all 35 bytes of the form but sends 12, up to "name=Ann&e-m", so the request
        // stays incomplete until the rest follows.
        SendAll(fd, "POST /guestbook.cgi HTTP/1.0\r\nContent-Length: " +
                        std::to_string(form.size()) + "\r\n\r\n" + form.substr(0, 12));
        // Nothing may come back before the form data is whole.
        pollfd waiting{fd, POLLIN, 0};
        // poll gives 0 when 200 ms pass with nothing to read. Any other result means an early
        // answer or close, and the empty Answer returned then makes the search below fail.
        if (poll(&waiting, 1, 200) != 0) return Answer{};
        SendAll(fd, form.substr(12));
        return ReadUntilClose(fd);
    });
    EXPECT_NE(answer.bytes.find("Ann&nbsp;&nbsp;&nbsp;"), std::string::npos);
}

TEST_F(RequestCycle, AnswersInFullWhenTheClientSendsMoreAfterTheRequest) {
    // Closing a socket that still holds unread input makes TCP send a reset, which can destroy
    // answer bytes the client has not read yet. The 200,000 extra bytes bring that about unless
    // the server deals with them before it closes.
    const Answer answer = h.Get(Get("/index.html") + std::string(200'000, 'j'));
    EXPECT_TRUE(answer.orderly_close);
    EXPECT_FALSE(answer.reset);
    EXPECT_EQ(answer.bytes.substr(0, 6), "Hello ");
}

TEST_F(RequestCycle, AnswersAClientThatStopsSendingAfterAnUnendedHead) {
    const int port = h.port();
    const Answer answer = h.WithClient([port] {
        const int fd = ConnectLoopback(port);
        SendAll(fd, "GET /sub/page.html HTTP/1.0\r\n");
        // Closes only the sending half, so the client can still read. The end of input has to
        // stand in for the missing empty line; a client that sends the same kind of head and keeps
        // its side open gets no answer before the time-out.
        shutdown(fd, SHUT_WR);
        return ReadUntilClose(fd);
    });
    EXPECT_EQ(answer.bytes, "in sub" + kCrLf);
}

TEST_F(RequestCycle, EachOfManyOverlappingClientsGetsItsOwnFile) {
    // Well below the hundred in progress at which requests are declined, so every client can be
    // admitted at once.
    constexpr int kClients = 64;
    for (int i = 0; i < kClients; ++i) {
        WriteFile(h.root / ("f" + std::to_string(i) + ".html"), "file " + std::to_string(i));
    }
    const int port = h.port();
    const auto answers = h.WithClient([port] {
        std::vector<int> fds;
        fds.reserve(kClients);
        // All connections are open before the first request is sent, which makes the cycles really
        // overlap.
        for (int i = 0; i < kClients; ++i) fds.push_back(ConnectLoopback(port));
        // Requests go out in the reverse order of the connections, so no answer can follow
        // the order of admission.
        for (int i = kClients - 1; i >= 0; --i) {
            SendAll(fds[i], Get("/f" + std::to_string(i) + ".html"));
        }
        std::vector<std::string> received;
        received.reserve(fds.size());
        for (int fd : fds) received.push_back(ReadUntilClose(fd).bytes);
        return received;
    });
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(answers[i], "file " + std::to_string(i) + kCrLf) << "client " << i;
    }
    EXPECT_TRUE(h.RunUntil([&] { return h.server->sckWS().LoadedIndexes().empty(); }));
    EXPECT_EQ(h.state().ActiveRequests, 0);
}

TEST_F(RequestCycle, AClientThatWaitsDoesNotHoldUpAnother) {
    const int port = h.port();
    const auto answers = h.WithClient([port] {
        const int first = ConnectLoopback(port);
        // This whole exchange runs while the first client is connected and silent. A server that
        // finished one connection before taking the next would be stuck here.
        const std::string second = Exchange(port, Get("/sub/page.html")).bytes;
        SendAll(first, Get("/empty.html"));
        return std::make_pair(ReadUntilClose(first).bytes, second);
    });
    EXPECT_EQ(answers.first, kCrLf);
    EXPECT_EQ(answers.second, "in sub" + kCrLf);
}

TEST_F(RequestCycle, AdmitsPastTheLastElementIndex) {
    // Starting near the end of the range saves opening thousands of connections to get there.
    h.state().ConnectionIndex = SocketControl::kMaxIndex - 2;
    const int port = h.port();
    const auto answers = h.WithClient([port] {
        // One connection stays open over the end of the index range.
        const int held = ConnectLoopback(port);
        std::vector<std::string> received;
        received.reserve(6);
        for (int i = 0; i < 5; ++i) received.push_back(Exchange(port, Get("/sub/page.html")).bytes);
        SendAll(held, Get("/empty.html"));
        received.push_back(ReadUntilClose(held).bytes);
        return received;
    });
    // The first five answers belong to the short exchanges. The last one is from the held
    // connection and is checked separately.
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i], "in sub" + kCrLf);
    EXPECT_EQ(answers.back(), kCrLf);
    // One held and five short connections take the count from kMaxIndex - 2 to kMaxIndex + 4, so
    // the count runs on past the range of element indexes.
    EXPECT_EQ(h.state().ConnectionIndex, SocketControl::kMaxIndex + 4);
}

TEST_F(RequestCycle, RequestCountStopsAtItsMaximum) {
    // One below the maximum: the first request brings the count to it, and the second must leave
    // it there, since adding one more would overflow a signed integer. Both are still answered.
    h.state().ConnectionIndex = std::numeric_limits<std::int32_t>::max() - 1;
    EXPECT_EQ(h.Get(Get("/sub/page.html")).bytes, "in sub" + kCrLf);
    EXPECT_EQ(h.Get(Get("/sub/page.html")).bytes, "in sub" + kCrLf);
    EXPECT_EQ(h.state().ConnectionIndex, std::numeric_limits<std::int32_t>::max());
}

TEST_F(RequestCycle, TemporarilyClosedRefusesAtOnceAndIsReadAtEveryRequest) {
    // Set after the server has started, so the refusal shows that the option is read for each
    // request and not once at the start.
    h.options.TempOffline = 1;
    const Answer refused = h.Get(Get("/"), 5s);
    // The client must see the connection close well within its five seconds. An empty answer alone
    // could also mean that the server just kept it waiting.
    EXPECT_FALSE(refused.timed_out);
    EXPECT_TRUE(refused.bytes.empty());
    EXPECT_TRUE(h.display.list.empty());
    EXPECT_EQ(h.state().ConnectionIndex, 0);
    EXPECT_EQ(h.state().ActiveRequests, 0);

    h.options.TempOffline = 2;  // a greyed box counts as off
    EXPECT_EQ(h.Get(Get("/sub/page.html")).bytes, "in sub" + kCrLf);
}

TEST_F(RequestCycle, RefusesOnlyTheBlockedAddress) {
    std::string address = "192.168.0.5";
    // The function captures the variable by reference, so assigning to address below changes the
    // peer the server sees without setting a new rewrite.
    h.server->sckWS().SetPeerAddressRewrite([&address](const std::string&) { return address; });
    const Answer refused = h.Get(Get("/"), 5s);
    EXPECT_FALSE(refused.timed_out);
    EXPECT_TRUE(refused.bytes.empty());
    EXPECT_EQ(h.state().ConnectionIndex, 0);

    // Begins with the whole text of the blocked address, so a comparison by prefix would refuse it
    // as well.
    address = "192.168.0.50";
    EXPECT_EQ(h.Get(Get("/sub/page.html")).bytes, "in sub" + kCrLf);
    EXPECT_EQ(h.display.list.front(), "192.168.0.50 Connected");
}

TEST_F(RequestCycle, DeclinesTheRequestThatWouldMakeAHundredInProgress) {
    const int port = h.port();
    std::vector<int> idle;
    h.WithClient([&] {
        // The descriptors stay open after the client function returns, which leaves 99 cycles
        // waiting for a request.
        for (int i = 0; i < 99; ++i) idle.push_back(ConnectLoopback(port));
        return 0;
    });
    // connect can succeed before the server has accepted the connection, so the test waits until
    // all 99 are in progress. Otherwise the next request might be admitted as one of them.
    ASSERT_TRUE(h.RunUntil([&] { return h.state().ActiveRequests == 99; }));
    const Answer refused = h.Get(Get("/"), 5s);
    EXPECT_FALSE(refused.timed_out);
    EXPECT_TRUE(refused.bytes.empty());
    // The declined request is counted here but not among the active ones. Refusals for a closed
    // server or a blocked address leave this count alone.
    EXPECT_EQ(h.state().ConnectionIndex, 100);
    EXPECT_EQ(h.state().ActiveRequests, 99);

    for (int fd : idle) close(fd);
    // Clients that leave free their places, and the request after this is admitted again.
    EXPECT_TRUE(h.RunUntil([&] { return h.state().ActiveRequests == 0; }));
    EXPECT_EQ(h.Get(Get("/sub/page.html")).bytes, "in sub" + kCrLf);
}

// Uses a harness of its own because the fixture writes an index.html. The notice depends on the
// exact name: the spelling in capitals gets the plain not-found page.
TEST(RequestCycleDefaultPage, MissingDefaultPageGetsTheNoticeThenTheNotFoundPage) {
    ServerHarness h;
    ASSERT_TRUE(h.Start());
    const std::string expected = std::string(kDefaultPageNotice) + kCrLf + NotFoundAnswer();
    EXPECT_EQ(h.Get(Get("/")).bytes, expected);
    EXPECT_EQ(h.Get(Get("/index.html")).bytes, expected);
    EXPECT_EQ(h.Get(Get("/INDEX.HTML")).bytes, NotFoundAnswer());
}

TEST(RequestCycleFiles, BinaryFilesAndLargePagesAreSentAsStored) {
    ServerHarness h;
    std::string binary = "\x89PNG\r\n\x1a\n";
    // The length of 8 is given because the text holds NUL bytes. The address marks in it must
    // arrive unreplaced, with no line end added after the file.
    binary += std::string("\0$IP\0$ip", 8);
    // Together with the "$ip" added next, the page is exactly 1 MiB, the largest size expected to
    // have its marks replaced. One byte more and the file goes out as stored, mark included and
    // without the added line end.
    std::string page_limit(1024 * 1024 - 3, 'p');
    page_limit += "$ip";
    const std::string past_limit = page_limit + "q";
    WriteFile(h.root / "image.png", binary);
    WriteFile(h.root / "limit.html", page_limit);
    WriteFile(h.root / "past.html", past_limit);
    ASSERT_TRUE(h.Start());
    h.server->sckWS().SetLocalInterfaces(SingleInterface("192.0.2.45"));
    const std::string ip = "192.0.2.45";

    EXPECT_EQ(h.Get(Get("/image.png")).bytes, binary);
    EXPECT_EQ(h.Get(Get("/limit.html")).bytes,
              page_limit.substr(0, page_limit.size() - 3) + ip + kCrLf);
    EXPECT_EQ(h.Get(Get("/past.html")).bytes, past_limit);
}

// Cycles that complete no request end on their own, without an answer.
class RequestCycleWaits : public ::testing::Test {
  protected:
    // Static because it is called to initialize h while the fixture is still being constructed.
    // The small caps let short requests exceed them, and the short time-out keeps the waiting
    // tests quick.
    static ServerSeams ShortWaits() {
        ServerSeams seams = TestSeams();
        seams.request_timeout_ms = 300;
        seams.gather_limits.head_cap = 4096;
        seams.gather_limits.body_cap = 8192;
        return seams;
    }
    void SetUp() override {
        WriteFile(h.root / "index.html", "home");
        ASSERT_TRUE(h.Start());
    }
    ServerHarness h{ShortWaits()};
};

TEST_F(RequestCycleWaits, UnreadableRequestsWaitUntilTheTimeOut) {
    // None of these makes a complete request that the server can read. The third has no space
    // anywhere after its target, unlike the earlier case where the target ran on into the Host
    // line and ended there.
    const struct {
        const char* name;
        std::string request;
    } rows[] = {
        {"HEAD", "HEAD / HTTP/1.0\r\n\r\n"},
        {"lower-case get", "get / HTTP/1.0\r\n\r\n"},
        {"no space after the target", "GET /index.html\r\n\r\n"},
        {"a head that never ends", "GET /index.html HTTP/1.0\r\n"},
        {"nothing at all", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int port = h.port();
        const std::string request = row.request;
        const auto started = std::chrono::steady_clock::now();
        const Answer answer = h.WithClient([&] {
            const int fd = ConnectLoopback(port);
            SendAll(fd, request);
            // The bound of 5 s lies far above the 300 ms time-out, so an orderly close within it
            // is the server's doing.
            return ReadUntilClose(fd, 5s);
        });
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(answer.orderly_close);
        EXPECT_TRUE(answer.bytes.empty());
        // Set 50 ms below the time-out to allow for timer tolerance, while still catching a server
        // that closes at once.
        EXPECT_GE(waited, 250ms);
        EXPECT_TRUE(h.RunUntil([&] { return h.state().ActiveRequests == 0; }));
    }
    // A "Requested:" line here would mean that one of the unreadable requests had been taken for a
    // complete one.
    for (const auto& line : h.display.list) EXPECT_EQ(line, "127.0.0.1 Connected");
}

TEST_F(RequestCycleWaits, AClientThatLeavesEndsItsCycle) {
    const int port = h.port();
    h.WithClient([port] {
        close(ConnectLoopback(port));
        const int half = ConnectLoopback(port);
        // The second client leaves in the middle of a request line and with a reset, where the
        // first sent nothing and closed normally.
        SendAll(half, "GET /index");
        CloseWithReset(half);
        return 0;
    });
    EXPECT_TRUE(h.RunUntil(
        [&] {
            // The count of 2 has to be part of the condition: the other two parts also hold before
            // the server has accepted anything, and the wait would then end too soon.
            return h.state().ConnectionIndex == 2 && h.state().ActiveRequests == 0 &&
                   h.server->sckWS().LoadedIndexes().empty();
        },
        2s));
}

TEST_F(RequestCycleWaits, RequestsOverTheLimitsAreClosedWithoutAnAnswer) {
    // The first row sends over 5000 bytes of head against a cap of 4096. The second announces 9000
    // against 8192 and sends no form data, so the announcement alone must end the cycle. The
    // number in the third does not fit a 64-bit integer.
    const struct {
        const char* name;
        std::string request;
    } rows[] = {
        {"a head over its cap", "GET /index.html HTTP/1.0\r\nX: " + std::string(5000, 'h')},
        {"announced form data over its cap",
         "POST /index.html HTTP/1.0\r\nContent-Length: 9000\r\n\r\n"},
        {"an announcement too large to read",
         "POST /index.html HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer answer = h.Get(row.request, 5s);
        EXPECT_TRUE(answer.bytes.empty());
        EXPECT_FALSE(answer.timed_out);
        EXPECT_TRUE(h.RunUntil([&] { return h.state().ActiveRequests == 0; }));
    }
    // An ordinary request afterwards shows that the refusals left the server working.
    EXPECT_EQ(h.Get(Get("/")).bytes, "home" + kCrLf);
}

TEST_F(RequestCycleWaits, AStopEndsEveryWaitingCycle) {
    const int port = h.port();
    std::vector<int> idle;
    h.WithClient([&] {
        for (int i = 0; i < 3; ++i) idle.push_back(ConnectLoopback(port));
        return 0;
    });
    // Without this wait the stop could come before the connections were accepted, and there would
    // be no waiting cycles to end.
    ASSERT_TRUE(h.RunUntil([&] { return h.state().ActiveRequests == 3; }));
    h.server->StopServer();
    // Checked directly and not through RunUntil, because the elements and kept requests must be
    // gone by the time StopServer returns.
    EXPECT_TRUE(h.server->sckWS().LoadedIndexes().empty());
    EXPECT_EQ(h.server->KeptRequests(), 0u);
    for (int fd : idle) {
        // The clients must see their connections end without an answer. A time-out here would mean
        // that a socket was left open after the stop.
        const Answer answer = ReadUntilClose(fd, 2s);
        EXPECT_FALSE(answer.timed_out);
        EXPECT_TRUE(answer.bytes.empty());
    }
}

}  // namespace
}  // namespace qv::test
