// Several large answers at once: each arrives whole, a client that stops reading holds up no one,
// and a file cut short while it is sent ends its answer where the file now ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "tests/kit/loopback_client.h"
#include "tests/kit/random_bytes.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

TEST(Streaming, ManyLargeAndBinaryDownloadsAtOnceArriveWhole) {
    ServerHarness h;
    // 5 MiB and 7 bytes is 5242887, an odd length, so the last piece sent is a partial one
    // whatever even block size the server uses.
    const std::string large = RandomBytes(std::size_t{5} * 1024 * 1024 + 7, 1);
    // A binary file below the page size, with a placeholder that must stay as it is.
    std::string small = RandomBytes(std::size_t{700} * 1024, 2);
    // The length 5 is spelled out because the text holds NUL bytes, at which a plain literal would
    // end. Five bytes replace five, so the file stays at 700 KiB.
    small.replace(0, 5, std::string("\0$ip\0", 5));
    WriteFile(h.root / "large.bin", large);
    WriteFile(h.root / "small.bin", small);
    ASSERT_TRUE(h.Start());
    const int port = h.port();
    const int clients = 12;
    const int whole = h.WithClient([port, &small, &large] {
        std::vector<std::future<Answer>> answers;
        answers.reserve(clients);
        for (int i = 0; i < clients; ++i) {
            // launch::async gives each request a thread of its own. With the default policy a
            // request could be put off until get(), and the downloads would then run one after
            // another. The index is captured by value because the loop changes it while the
            // threads run.
            answers.push_back(std::async(std::launch::async, [port, i] {
                return Exchange(port,
                                i % 3 == 0 ? "GET /small.bin HTTP/1.0\r\n\r\n"
                                           : "GET /large.bin HTTP/1.0\r\n\r\n",
                                30s);
            }));
        }
        int ok = 0;
        for (int i = 0; i < clients; ++i) {
            const Answer answer = answers[static_cast<std::size_t>(i)].get();
            // The choice must mirror the one made when the request was sent: of twelve clients, 0,
            // 3, 6 and 9 fetch the small file and the other eight the large one.
            const std::string& expected = i % 3 == 0 ? small : large;
            if (answer.orderly_close && answer.bytes == expected) ++ok;
        }
        return ok;
    });
    EXPECT_EQ(whole, clients);
    EXPECT_TRUE(h.RunUntil([&] { return h.server->sckWS().OpenConnections() == 0; }));
}

TEST(Streaming, FastReadersFinishWhileASlowOneHoldsItsAnswer) {
    ServerHarness h;
    const std::string large = RandomBytes(std::size_t{8} * 1024 * 1024, 3);
    WriteFile(h.root / "large.bin", large);
    ASSERT_TRUE(h.Start());
    const int port = h.port();
    // The descriptor is handed out of the lambda still open, so the connection outlives this call
    // and is read to its end further down.
    const int slow = h.WithClient([port] {
        const int fd = ConnectLoopback(port, 64 * 1024);
        SendAll(fd, "GET /large.bin HTTP/1.0\r\n\r\n");
        return fd;
    });
    // The slow client reads nothing until the fast ones have their answers.
    const int fast_whole = h.WithClient([port, &large] {
        std::vector<std::future<Answer>> answers;
        answers.reserve(3);
        for (int i = 0; i < 3; ++i) {
            answers.push_back(std::async(std::launch::async, [port] {
                return Exchange(port, "GET /large.bin HTTP/1.0\r\n\r\n", 20s);
            }));
        }
        int ok = 0;
        for (auto& answer : answers) {
            const Answer got = answer.get();
            if (got.orderly_close && got.bytes == large) ++ok;
        }
        return ok;
    });
    EXPECT_EQ(fast_whole, 3);
    // A fast client's close reaches the loop a pass or so after its last byte.
    h.RunUntil([&] { return h.server->sckWS().OpenConnections() <= 1; });
    // The wait above accepts one connection or none, so it also ends if the slow client was
    // dropped. This check tells the two apart: 0 means that the slow client is gone.
    EXPECT_EQ(h.server->sckWS().OpenConnections(), 1u) << "the slow client was let go";
    // The slow client starts reading here, after the others are done, and must still receive all 8
    // MiB.
    const Answer rest = h.WithClient([slow] { return ReadUntilClose(slow, 30s); });
    EXPECT_TRUE(rest.orderly_close);
    EXPECT_TRUE(rest.bytes == large) << "received " << rest.bytes.size() << " bytes";
}

TEST(Streaming, AFileThatShrinksWhileSentEndsItsAnswerEarly) {
    ServerHarness h;
    const std::string large = RandomBytes(std::size_t{16} * 1024 * 1024, 4);
    WriteFile(h.root / "large.bin", large);
    WriteFile(h.root / "index.html", "home");
    ASSERT_TRUE(h.Start());
    const int port = h.port();
    // The file is cut from 16 MiB to 6 MiB, far beyond the 64 KiB that the client reads before the
    // cut, so the new end still lies ahead of what the client has taken.
    const std::size_t kept = std::size_t{6} * 1024 * 1024;
    const std::string path = h.root / "large.bin";
    const Answer answer = h.WithClient([port, path] {
        const int fd = ConnectLoopback(port, 64 * 1024);
        SendAll(fd, "GET /large.bin HTTP/1.0\r\n\r\n");
        std::string first(std::size_t{64} * 1024, '\0');
        std::size_t have = 0;
        // recv may return less than was asked for, so the loop goes on until 64 KiB are in. These
        // bytes prove that the answer is under way before the file shrinks. A result of 0 or below
        // ends the loop early.
        while (have < first.size()) {
            const ssize_t got = recv(fd, first.data() + have, first.size() - have, 0);
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        // If the loop ended early, this drops the zero bytes that were never filled, which would
        // otherwise count as received.
        first.resize(have);
        std::filesystem::resize_file(path, kept);
        Answer rest = ReadUntilClose(fd, 20s);
        // The part read before the cut goes back in front, so that the checks below see the answer
        // from its first byte.
        rest.bytes.insert(0, first);
        return rest;
    });
    EXPECT_TRUE(answer.orderly_close) << "the answer waited for bytes that will never come";
    // The length may exceed the 6 MiB kept, since data read from the file before the cut can still
    // arrive. It must stay below the full 16 MiB, and what came must equal the start of the
    // original file.
    EXPECT_GE(answer.bytes.size(), kept);
    EXPECT_LT(answer.bytes.size(), large.size());
    EXPECT_TRUE(answer.bytes == large.substr(0, answer.bytes.size()));
    // A second request shows that the server still answers after the shortened one. The page comes
    // back with a line end added to the file's text.
    EXPECT_EQ(h.Get("GET / HTTP/1.0\r\n\r\n").bytes, "home\r\n");
}

}  // namespace
}  // namespace qv::test
