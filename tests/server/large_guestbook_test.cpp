// A guestbook page larger than a mebibyte goes out in pieces as the socket drains: byte for byte
// the page built whole, in memory bounded per connection, whatever the store's size.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>
#include <vector>

#include "objects/guestbook_page.h"
#include "tests/kit/child_process.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// A store of `size` bytes of entry-like text with the address placeholder in every letter case,
// some of them across the boundaries at which a store is read in pieces.
std::string LargeStore(std::size_t size) {
    std::mt19937 generator(11);
    const std::string letters = "abcdefghij <>&;\xe9\xc9\xff$iIpP";
    std::string store(size, ' ');
    for (std::size_t i = 0; i < size; ++i) {
        store[i] = (i % 100 == 98)   ? '\r'
                   : (i % 100 == 99) ? '\n'
                                     : letters[generator() % letters.size()];
    }
    const char* cases[] = {"$ip", "$IP", "$Ip", "$iP"};
    for (std::size_t at = 0; at + 3 < size; at += 4093) store.replace(at, 3, cases[at % 4]);
    for (std::size_t boundary = 65536; boundary + 3 < size; boundary += 65536) {
        store.replace(boundary - 1 - (boundary / 65536) % 3, 3, "$iP");
    }
    return store;
}

TEST(LargeGuestbook, IsSentExactlyAsBuiltWhole) {
    StoreRegistry stores;
    ServerHarness h;
    h.options.Guestbook = 1;
    WriteFile(h.app / "guestbook.ini", LargeStore(std::size_t{3} * 1024 * 1024 + 17));
    h.server->sckWS().SetLocalInterfaces(SingleInterface("192.0.2.48"));
    ASSERT_TRUE(h.Start());
    const std::string expected = BuildGuestbookPage(
        stores, h.state().GuestbookHeader, h.state().GuestbookFooter, h.app.path(), "192.0.2.48");
    const Answer answer = h.Get("GET /guestbook.html HTTP/1.0\r\n\r\n", 30s);
    EXPECT_TRUE(answer.orderly_close);
    EXPECT_EQ(answer.bytes.size(), expected.size());
    EXPECT_TRUE(answer.bytes == expected);
}

class LargeGuestbookServed : public ::testing::Test {
  protected:
    // Starts the headless runner with the guestbook on, through the shell when `limits` (shell
    // commands such as "ulimit -v 1048576") are given.
    int Start(std::size_t store_size, const std::string& limits = "") {
        WriteFile(app / "guestbook.ini", LargeStore(store_size));
        WriteFile(root / "index.html", "home");
        std::vector<std::string> arguments = {"--port",   "0",        "--root",     root.path(),
                                              "--appdir", app.path(), "--guestbook"};
        if (limits.empty()) {
            child.emplace(QV_SERVE_PATH, arguments);
        } else {
            arguments.insert(arguments.begin(),
                             {"-c", limits + " && exec \"$0\" \"$@\"", std::string(QV_SERVE_PATH)});
            child.emplace("/bin/sh", arguments);
        }
        const auto line = child->WaitForLine("listening on ");
        return line ? std::stoi(line->substr(13)) : 0;
    }
    // Clients that ask for the guestbook page and never read.
    std::vector<int> StallOnGuestbook(int port, int count) {
        std::vector<int> stalled;
        for (int i = 0; i < count; ++i) {
            const int fd = ConnectWithSmallWindow(port);
            if (fd < 0) continue;
            SendAll(fd, "GET /guestbook.html HTTP/1.0\r\n\r\n");
            stalled.push_back(fd);
        }
        return stalled;
    }
    TempDir root, app;
    std::optional<ChildProcess> child;
};

TEST_F(LargeGuestbookServed, ClientsThatNeverReadHoldNoWholePage) {
    const int port = Start(std::size_t{16} * 1024 * 1024);
    ASSERT_GT(port, 0);
    Exchange(port, "GET / HTTP/1.0\r\n\r\n");
    const long before = ResidentKiB(child->pid());
    ASSERT_GT(before, 0);
    const std::vector<int> stalled = StallOnGuestbook(port, 10);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").bytes, "home\r\n");
    const long peak = ResidentKiB(child->pid(), "VmHWM:");
    EXPECT_LT(peak - before, 16 * 1024) << "resident memory grew from " << before << " KiB";
    for (int fd : stalled) close(fd);
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 0);
}

TEST_F(LargeGuestbookServed, ThreeHundredStalledClientsStayWithinAnAddressLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit";
#endif
    const int port = Start(std::size_t{4} * 1024 * 1024, "ulimit -v 1048576");
    ASSERT_GT(port, 0);
    const std::vector<int> stalled = StallOnGuestbook(port, 300);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n", 5s).bytes, "home\r\n");
    for (int fd : stalled) close(fd);
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 0);
}

}  // namespace
}  // namespace qv::test
