// Files larger than a page are streamed as stored; a client that goes away or never reads ends
// its connection without leaking.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "tests/kit/random_bytes.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

TEST(LargeFiles, AreSentByteForByteWithoutALineEnd) {
    ServerHarness h;
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::string large = RandomBytes(std::size_t{3} * 1024 * 1024, 42);
    // Plants the address placeholder, which is substituted in pages. Three bytes replace three, so
    // the size stays 3145728, and a substitution here would make the comparison below fail.
    large.replace(100, 3, "$IP");
    WriteFile(h.root / "large.bin", large);
    ASSERT_TRUE(h.Start());
    const Answer answer = h.Get("GET /large.bin HTTP/1.0\r\n\r\n", 30s);
    EXPECT_TRUE(answer.orderly_close);
    // Compared inside EXPECT_TRUE so that a mismatch reports the size received instead of printing
    // megabytes of binary data.
    EXPECT_TRUE(answer.bytes == large) << "received " << answer.bytes.size() << " bytes";
}

TEST(LargeFiles, AClientThatResetsMidwayFreesItsElement) {
    ServerHarness h;
    WriteFile(h.root / "large.bin", RandomBytes(std::size_t{8} * 1024 * 1024, 42));
    WriteFile(h.root / "index.html", "home");
    ASSERT_TRUE(h.Start());
    const int port = h.port();
    h.WithClient([port] {
        const int fd = ConnectLoopback(port);
        SendAll(fd, "GET /large.bin HTTP/1.0\r\n\r\n");
        char some[1024];
        // Waits for the first bytes, at most 1024 of 8 MiB, so that the reset arrives while the
        // answer is under way.
        recv(fd, some, sizeof some, 0);
        CloseWithReset(fd);
        return 0;
    });
    EXPECT_TRUE(h.RunUntil([&] { return h.server->sckWS().LoadedIndexes().empty(); }));
    EXPECT_EQ(h.server->sckWS().OpenConnections(), 0u);
    // A further request shows that the reset ended only its own connection and not the server.
    EXPECT_EQ(h.Get("GET / HTTP/1.0\r\n\r\n").bytes, "home\r\n");
}

TEST(LargeFiles, ASendThatMakesNoProgressIsClosed) {
    ServerSeams seams = TestSeams();
    // Shortened so that the stalled connection is given up well within the 10 seconds allowed
    // below.
    seams.socket_limits.send_stall_ms = 300;
    ServerHarness h(seams);
    WriteFile(h.root / "large.bin", RandomBytes(std::size_t{16} * 1024 * 1024, 42));
    WriteFile(h.root / "index.html", "home");
    ASSERT_TRUE(h.Start());
    const int port = h.port();
    const int fd = h.WithClient([port] {
        const int client = ConnectLoopback(port);
        const int small = 4096;
        // A small receive buffer limits what the kernel accepts for a client that never reads, so
        // the 16 MiB answer soon stops moving.
        setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        SendAll(client, "GET /large.bin HTTP/1.0\r\n\r\n");
        return client;
    });
    // Other clients are served while that one does not read.
    EXPECT_EQ(h.Get("GET / HTTP/1.0\r\n\r\n").bytes, "home\r\n");
    EXPECT_TRUE(h.RunUntil([&] { return h.server->sckWS().LoadedIndexes().empty(); }, 10s));
    EXPECT_EQ(h.server->sckWS().OpenConnections(), 0u);
    // The client keeps its end open until here, so it was the server that ended the connection.
    close(fd);
}

}  // namespace
}  // namespace qv::test
