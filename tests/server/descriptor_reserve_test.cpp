// Descriptors for the work: a low descriptor limit and a table run dry never turn into a wrong
// answer or a lost count, entry or log line; such a request is closed without an answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "tests/kit/child_process.h"
#include "tests/kit/descriptors_taken.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/random_bytes.h"
#include "tests/kit/requests.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

const std::string kForm = "name=N&e-mail=e&comment=C&send=OK";

std::optional<std::string> ReadIfExists(const std::string& path) {
    if (!Exists(path)) return std::nullopt;
    return ReadFile(path);
}

TEST(DescriptorShortage, ARequestWithoutADescriptorIsClosedUnansweredAndCounted) {
    const std::string large = RandomBytes(std::size_t{2} * 1024 * 1024, 5);
    const struct {
        const char* name;
        int ServerOptions::*option;  // nullptr: every option off
        std::string request;
        std::string expected_after;  // the answer once descriptors are free again; found in it
    } rows[] = {
        {"a page", nullptr, "GET /index.html HTTP/1.0\r\n\r\n", "home" + kCrLf},
        {"a large file", nullptr, "GET /large.bin HTTP/1.0\r\n\r\n", large},
        {"a counted page", &ServerOptions::Counter, "GET /counted.html HTTP/1.0\r\n\r\n",
         "Visits: 1" + kCrLf},
        {"a logged page", &ServerOptions::Logging, "GET /index.html HTTP/1.0\r\n\r\n",
         "home" + kCrLf},
        {"a guestbook entry", &ServerOptions::Guestbook, GuestbookPost(kForm), "&nbsp;N&nbsp;"},
        {"the guestbook page", &ServerOptions::Guestbook, "GET /guestbook.html HTTP/1.0\r\n\r\n",
         "older entry"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServerHarness h;
        if (row.option != nullptr) h.options.*row.option = 1;
        WriteFile(h.root / "index.html", "home");
        WriteFile(h.root / "counted.html", "Visits:$counter");
        WriteFile(h.root / "large.bin", large);
        WriteFile(h.app / "guestbook.ini", "older entry" + kCrLf);
        ASSERT_TRUE(h.Start());
        // The server directory is opened by the first request and stays open.
        h.Get("GET /index.html HTTP/1.0\r\n\r\n");
        const std::vector<std::string> stores = {"Log.log", "counter.ini", "guestbook.ini"};
        std::vector<std::optional<std::string>> before;
        before.reserve(stores.size());
        for (const auto& store : stores) before.push_back(ReadIfExists(h.app / store));

        const int port = h.port();
        std::atomic<bool> go = false;
        auto client = std::async(std::launch::async, [&] {
            const int fd = ConnectLoopback(port);
            while (!go) std::this_thread::sleep_for(1ms);
            SendAll(fd, row.request);
            return ReadUntilClose(fd, 5s);
        });
        ASSERT_TRUE(h.RunUntil([&] { return h.state().ActiveRequests == 1; }));
        std::optional<Answer> answer;
        {
            const DescriptorsTaken taken;
            go = true;
            h.RunUntil([&] { return client.wait_for(0s) == std::future_status::ready; }, 10s);
            answer = client.get();
            h.server->FlushCounter();
        }
        EXPECT_FALSE(answer->timed_out);
        EXPECT_EQ(answer->bytes.size(), 0u);
        EXPECT_EQ(h.server->UnansweredForDescriptors(), 1u);
        for (std::size_t i = 0; i < stores.size(); ++i) {
            EXPECT_EQ(ReadIfExists(h.app / stores[i]), before[i]) << stores[i];
        }

        const Answer after = h.Get(row.request);
        EXPECT_NE(after.bytes.find(row.expected_after), std::string::npos);
        EXPECT_TRUE(after.bytes.size() == row.expected_after.size() ||
                    row.option == &ServerOptions::Guestbook);
    }
}

// The first bytes a stalled client was sent, left unread; empty when it was closed.
std::string PeekFirstBytes(int fd) {
    char buffer[1024];
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 2000) <= 0) return {};
    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The headless runner under a limit of 64 descriptors, for its soft and its hard limit.
std::vector<std::string> UnderLowLimit(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", std::string(QV_SERVE_PATH)});
    return arguments;
}

TEST(DescriptorShortage, TwoHundredStalledClientsUnderALowLimitLoseNothing) {
    TempDir root, app;
    const std::string large = "BEGIN" + RandomBytes(std::size_t{16} * 1024 * 1024, 5);
    WriteFile(root / "large.bin", large);
    WriteFile(root / "index.html", "home");
    WriteFile(root / "counted.html", "Visits:$counter");
    ChildProcess child("/bin/sh",
                       UnderLowLimit({"--port", "0", "--root", root.path(), "--appdir", app.path(),
                                      "--counter", "--guestbook", "--logging"}));
    const auto listening = child.WaitForLine("listening on ");
    ASSERT_TRUE(listening);
    const int port = std::stoi(listening->substr(13));

    std::vector<int> stalled;
    for (int i = 0; i < 200; ++i) {
        const int fd = ConnectWithSmallWindow(port);
        if (fd < 0) continue;
        SendAll(fd, "GET /large.bin HTTP/1.0\r\n\r\n");
        stalled.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);

    // While they stall, and once they are gone, every request is answered right and stored, or
    // closed without a byte.
    int counted = 0, entries = 0, answered_logged = 0;
    const auto ask = [&](bool must_answer) {
        const Answer page = Exchange(port, "GET /index.html HTTP/1.0\r\n\r\n", 5s);
        const Answer hit = Exchange(port, "GET /counted.html HTTP/1.0\r\n\r\n", 5s);
        const Answer post = Exchange(port, GuestbookPost(kForm), 5s);
        for (const Answer* answer : {&page, &hit, &post}) {
            EXPECT_FALSE(answer->timed_out);
            EXPECT_TRUE(!must_answer || !answer->bytes.empty());
            if (!answer->bytes.empty()) ++answered_logged;
        }
        EXPECT_TRUE(page.bytes.empty() || page.bytes == "home" + kCrLf) << page.bytes;
        if (!hit.bytes.empty()) {
            ++counted;
            EXPECT_EQ(hit.bytes, "Visits: " + std::to_string(counted) + kCrLf);
        }
        if (!post.bytes.empty()) {
            ++entries;
            EXPECT_NE(post.bytes.find("<title>Guestbook</title>"), std::string::npos);
        }
    };
    ask(false);
    // The clients the server took on are being sent the file; the others were closed at once.
    std::vector<int> streaming;
    for (int fd : stalled) {
        const std::string bytes = PeekFirstBytes(fd);
        EXPECT_EQ(bytes, large.substr(0, bytes.size()));
        if (bytes.empty()) {
            close(fd);
        } else {
            streaming.push_back(fd);
        }
    }
    const int streamed = static_cast<int>(streaming.size());
    EXPECT_GT(streamed, 0);
    // They go away one by one, each giving back its descriptors, and the requests that follow
    // find the table all but full.
    for (; !streaming.empty(); streaming.pop_back()) {
        CloseWithReset(streaming.back());
        std::this_thread::sleep_for(20ms);
        ask(false);
    }
    ask(true);

    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(30s), 0);
    EXPECT_EQ(ReadFile(app / "counter.ini"), " " + std::to_string(counted) + " " + kCrLf);
    const std::string guestbook = ReadFile(app / "guestbook.ini");
    EXPECT_EQ(static_cast<int>(std::count(guestbook.begin(), guestbook.end(), '\n')), entries);
    const std::string log = ReadFile(app / "Log.log");
    EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '\n')),
              streamed + answered_logged);
}

}  // namespace
}  // namespace qv::test
