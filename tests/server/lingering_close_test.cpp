// The close after an answer: a client that sends more than its request still receives the whole
// answer, and a client that never closes is let go after the bound.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "objects/guestbook_page.h"
#include "tests/kit/random_bytes.h"
#include "tests/kit/requests.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// Waits up to `timeout` for `fd` to become readable.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd waiting{fd, POLLIN, 0};
    return poll(&waiting, 1, static_cast<int>(timeout.count())) > 0;
}

// Sends `request`, waits for the first bytes of the answer and a moment more, so that the server
// has handed over what it can, then sends `extra` and reads the rest slowly, sending `extra`
// again now and then, as a client with pipelined requests would.
Answer ReadSlowlyWhileSendingMore(int port, const std::string& request, const std::string& extra) {
    const int fd = ConnectLoopback(port);
    Answer answer;
    answer.connected = fd >= 0;
    if (fd < 0) return answer;
    SendAll(fd, request);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    char buffer[16 * 1024];
    bool first = true;
    for (int reads = 0;; ++reads) {
        if (std::chrono::steady_clock::now() > deadline) {
            answer.timed_out = true;
            break;
        }
        if (!WaitReadable(fd, 100ms)) continue;
        const ssize_t got = recv(fd, buffer, first ? 1024 : sizeof buffer, 0);
        if (got == 0) {
            answer.orderly_close = true;
            break;
        }
        if (got < 0) {
            answer.reset = errno == ECONNRESET;
            break;
        }
        answer.bytes.append(buffer, static_cast<std::size_t>(got));
        if (first) std::this_thread::sleep_for(100ms);
        // The server may already have closed: the send then fails, which is what is tested.
        if (first || reads % 32 == 0) send(fd, extra.data(), extra.size(), MSG_NOSIGNAL);
        first = false;
        std::this_thread::sleep_for(1ms);
    }
    close(fd);
    return answer;
}

TEST(LingeringClose, AClientThatSendsMoreReceivesTheWholeAnswer) {
    StoreRegistry stores;
    ServerHarness h;
    h.options.Guestbook = 1;
    std::string page(std::size_t{1024} * 1024, 'p');
    page.replace(0, 3, "$ip");
    std::string binary = RandomBytes(std::size_t{512} * 1024, 1);
    binary[10] = '\0';
    const std::string large = RandomBytes(std::size_t{8} * 1024 * 1024, 2);
    WriteFile(h.root / "page.html", page);
    WriteFile(h.root / "binary.bin", binary);
    WriteFile(h.root / "large.bin", large);
    WriteFile(h.app / "guestbook.ini", RandomBytes(std::size_t{200} * 1024, 3) + kCrLf);
    ASSERT_TRUE(h.Start());
    h.server->sckWS().SetLocalInterfaces(SingleInterface("192.0.2.47"));
    const std::string ip = "192.0.2.47";
    const std::string pipelined = "GET /page.html HTTP/1.0\r\n\r\n";
    const std::string form = "name=N&e-mail=e&comment=C&send=OK";

    const struct {
        const char* name;
        std::string request;
        std::string extra;
        std::string expected;  // empty: the guestbook page as it stands after the request
    } rows[] = {
        {"a 1 MiB page", "GET /page.html HTTP/1.0\r\n\r\n", pipelined, ip + page.substr(3) + kCrLf},
        {"a 512 KiB binary", "GET /binary.bin HTTP/1.0\r\n\r\n", pipelined, binary},
        {"an 8 MiB file", "GET /large.bin HTTP/1.0\r\n\r\n", pipelined, large},
        {"the guestbook page", "GET /guestbook.html HTTP/1.0\r\n\r\n", pipelined, ""},
        {"the line end that follows a post", GuestbookPost(form), kCrLf, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int port = h.port();
        const Answer answer =
            h.WithClient([&] { return ReadSlowlyWhileSendingMore(port, row.request, row.extra); });
        const std::string expected =
            !row.expected.empty() ? row.expected
                                  : BuildGuestbookPage(stores, h.state().GuestbookHeader,
                                                       h.state().GuestbookFooter, h.app.path(), ip);
        EXPECT_FALSE(answer.reset);
        EXPECT_TRUE(answer.orderly_close);
        EXPECT_EQ(answer.bytes.size(), expected.size());
        EXPECT_TRUE(answer.bytes == expected);
    }
    EXPECT_TRUE(h.RunUntil([&] { return h.server->sckWS().OpenConnections() == 0; }));
}

TEST(LingeringClose, ClientsThatCloseAsTheAnswerEndsAreAllLetGoAndCountedOut) {
    ServerHarness h;
    WriteFile(h.root / "index.html", "home");
    ASSERT_TRUE(h.Start());
    const int port = h.port();
    // Many times the request limit, some at once: a connection kept open, or a request left
    // counted, or an element left loaded, when the client's end is found with the answer's.
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    const int whole = h.WithClient([port] {
        std::atomic<int> count{0};
        std::vector<std::thread> clients;
        clients.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            clients.emplace_back([&count, port] {
                for (int i = 0; i < kEach; ++i) {
                    const Answer answer = Exchange(port, "GET / HTTP/1.0\r\n\r\n");
                    if (answer.bytes == "home\r\n" && answer.orderly_close && !answer.reset)
                        ++count;
                }
            });
        }
        for (std::thread& client : clients) client.join();
        return count.load();
    });
    EXPECT_EQ(whole, kThreads * kEach);
    EXPECT_TRUE(h.RunUntil([&] {
        return h.server->sckWS().OpenConnections() == 0 &&
               h.server->sckWS().LoadedIndexes().empty();
    })) << "every element is unloaded once its close is reported";
    EXPECT_EQ(h.state().ActiveRequests, 0);
}

TEST(LingeringClose, AClientThatNeverClosesIsLetGoAfterTheBound) {
    ServerSeams seams = TestSeams();
    seams.socket_limits.close_linger_ms = 300;
    ServerHarness h(seams);
    WriteFile(h.root / "index.html", "home");
    ASSERT_TRUE(h.Start());
    const int port = h.port();
    struct Seen {
        Answer answer;
        bool let_go = false;
        std::chrono::steady_clock::duration kept_open{};
    };
    const Seen seen = h.WithClient([port] {
        Seen observed;
        const int fd = ConnectLoopback(port);
        SendAll(fd, "GET / HTTP/1.0\r\n\r\n");
        char buffer[1024];
        for (ssize_t got = 1; got > 0 && WaitReadable(fd, 5s);) {
            got = recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) observed.answer.bytes.append(buffer, static_cast<std::size_t>(got));
            observed.answer.orderly_close = got == 0;
        }
        // The answer has ended; this client keeps its side open and keeps sending until the
        // server has gone.
        const auto ended = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - ended < 5s) {
            if (send(fd, "x", 1, MSG_NOSIGNAL) < 0) {
                observed.let_go = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        observed.kept_open = std::chrono::steady_clock::now() - ended;
        close(fd);
        return observed;
    });
    EXPECT_EQ(seen.answer.bytes, "home" + kCrLf);
    EXPECT_TRUE(seen.answer.orderly_close);
    EXPECT_TRUE(seen.let_go);
    EXPECT_LT(seen.kept_open, 3s);
    EXPECT_TRUE(h.RunUntil([&] { return h.server->sckWS().OpenConnections() == 0; }));
}

}  // namespace
}  // namespace qv::test
