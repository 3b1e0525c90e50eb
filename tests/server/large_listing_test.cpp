// Folder listings through real loopback sockets while their folders are read: the loop answers
// meanwhile, requests share one read, a client that goes midway leaves nothing behind, and a stop
// during a read is clean.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/kit/loopback_client.h"
#include "tests/kit/read_gate.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// Each test builds a folder tree, starts a server with listings switched on, and checks raw answer
// bytes along with the listing reader's counters. Two tests put a ReadGate into the server's
// before_read seam, so a folder read stays held until the test releases it. Clients that have to
// wait run on their own threads, while the test's thread watches the server through RunUntil. The
// order is fixed: options and files first, then Start, then the port.
std::string Get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// The hook keeps a reference to the gate, so the gate has to outlive the server. Both tests that
// use it declare the gate before the harness.
ServerSeams GatedSeams(ReadGate& gate) {
    ServerSeams seams = TestSeams();
    seams.listings.before_read = [&gate] { gate.Hold(); };
    return seams;
}

// Names count from 0, so 2000 files end with "number 1999". The long names make the page large
// though the files are empty.
void WriteListedFolder(const ServerHarness& h, int files) {
    WriteFile(h.root / "index.html", "top page");
    for (int i = 0; i < files; ++i) {
        WriteFile(h.root / ("big/a file with a long name, number " + std::to_string(i)), "");
    }
}

TEST(LargeListing, ThePagesAreAnsweredWhileAFolderIsReadAndItsWaitersShareTheRead) {
    ReadGate gate{std::chrono::seconds(20)};
    ServerHarness h(GatedSeams(gate));
    h.options.Headers = 1;
    h.options.Listing = 1;
    WriteListedFolder(h, 2000);
    ASSERT_TRUE(h.Start());
    const int port = h.port();
    // The port is captured by value, so the client threads touch nothing of the harness.
    auto first =
        std::async(std::launch::async, [port] { return Exchange(port, Get("/big/"), 20s); });
    auto second =
        std::async(std::launch::async, [port] { return Exchange(port, Get("/big/"), 20s); });
    // The reader's thread enters the gate on its own time, after both have asked.
    ASSERT_TRUE(h.RunUntil(
        [&] { return h.server->Listings().Waiting() == 2 && gate.EnteredSoFar() >= 1; }));
    // Two requests wait but the gate was entered once, so the second joined the first's read. The
    // wait above accepts more than one entry, so a second read would show here and not as a
    // timeout.
    EXPECT_EQ(gate.EnteredSoFar(), 1);

    const Answer page = h.Get(Get("/index.html"));
    EXPECT_NE(page.bytes.find("top page"), std::string::npos);
    // A zero wait only polls. A timeout means the first client still has no answer, so the index
    // page came while the read was held.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

    gate.Release();
    // Both futures are ready before get() is called, so get() does not block this thread.
    ASSERT_TRUE(h.RunUntil([&] {
        return first.wait_for(0s) == std::future_status::ready &&
               second.wait_for(0s) == std::future_status::ready;
    }));
    const Answer a = first.get();
    const Answer b = second.get();
    EXPECT_TRUE(a.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(a.bytes.find("number 1999<"), std::string::npos);
    EXPECT_TRUE(a.bytes.ends_with("</table>\n</body>\n</html>\n"));
    // The comparison begins at the blank line after the headers, so headers that differ between
    // two answers do not matter.
    EXPECT_EQ(a.bytes.substr(a.bytes.find("\r\n\r\n")), b.bytes.substr(b.bytes.find("\r\n\r\n")));
    EXPECT_EQ(h.server->Listings().Reads(), 1u);
}

TEST(LargeListing, TheNextRequestIsServedFromTheKeptListingAndAChangeIsReadAnew) {
    ServerHarness h;
    h.options.Headers = 1;
    h.options.Listing = 1;
    WriteListedFolder(h, 10);
    ASSERT_TRUE(h.Start());
    // A listing read in the same tick as the folder's last change is not kept. Without this wait
    // the second request could cause a second read.
    WaitPastLastChange(h.root / "big");
    const std::string before = h.Get(Get("/big/")).bytes;
    const std::string again = h.Get(Get("/big/")).bytes;
    EXPECT_EQ(before.substr(before.find("\r\n\r\n")), again.substr(again.find("\r\n\r\n")));
    EXPECT_EQ(h.server->Listings().Reads(), 1u);

    // A new file changes the folder's times, so the kept listing no longer matches and the count
    // of reads goes from 1 to 2.
    WriteFile(h.root / "big/added later", "");
    const std::string changed = h.Get(Get("/big/")).bytes;
    EXPECT_NE(changed.find("added later"), std::string::npos);
    EXPECT_EQ(h.server->Listings().Reads(), 2u);
}

TEST(LargeListing, AClientThatGoesMidwayLeavesNothingBehind) {
    ServerHarness h;
    h.options.Headers = 1;
    h.options.Listing = 1;
    WriteListedFolder(h, 5000);
    ASSERT_TRUE(h.Start());
    const int port = h.port();
    const bool read_some = h.WithClient([port] {
        const int fd = ConnectWithSmallWindow(port);
        if (fd < 0 || !SendAll(fd, Get("/big/"))) return false;
        char buffer[1024];
        // Some bytes must have come before the reset, so the client leaves an answer under way and
        // not a request still unserved.
        const bool got = recv(fd, buffer, sizeof buffer, 0) > 0;
        CloseWithReset(fd);
        return got;
    });
    ASSERT_TRUE(read_some);
    EXPECT_TRUE(h.RunUntil([&] {
        return h.server->KeptRequests() == 0 && h.server->sckWS().LoadedIndexes().empty();
    }));
    EXPECT_EQ(h.server->Listings().Waiting(), 0u);
    EXPECT_TRUE(h.Get(Get("/big/")).bytes.ends_with("</table>\n</body>\n</html>\n"));
}

// The server stops and goes while its reader's thread is held in a read: the harness then checks
// that the loop closes with nothing open, and the sanitizer build that nothing freed is touched.
TEST(LargeListing, AStopWhileAFolderIsReadIsClean) {
    ReadGate gate{std::chrono::seconds(20)};
    // Held by pointer so that the test can destroy the server at a chosen moment, while the gate
    // is still closed.
    auto h = std::make_unique<ServerHarness>(GatedSeams(gate));
    h->options.Headers = 1;
    h->options.Listing = 1;
    WriteListedFolder(*h, 1000);
    ASSERT_TRUE(h->Start());
    const int port = h->port();
    auto client =
        std::async(std::launch::async, [port] { return Exchange(port, Get("/big/"), 20s); });
    ASSERT_TRUE(h->RunUntil([&] { return gate.EnteredSoFar() == 1; }));
    // This thread will be inside reset() while the read is held, so the release has to come from
    // another one.
    std::thread release([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.Release();
    });
    h.reset();
    release.join();
    const Answer answer = client.get();
    // The client is let go without a success status, because its listing was never delivered.
    EXPECT_EQ(answer.bytes.find("HTTP/1.1 200"), std::string::npos);
}

}  // namespace
}  // namespace qv::test
