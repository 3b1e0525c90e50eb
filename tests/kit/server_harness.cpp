// The integration-test harness.
#include "tests/kit/server_harness.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>

namespace qv::test {

// Runs a server and its event loop on the test's own thread. RunUntil alternates a non-blocking
// turn of the loop with a short poll until a condition holds, and Get relies on it while a client
// thread does the blocking exchange.
ServerSeams TestSeams() {
    ServerSeams seams;
    seams.listen_port = 0;
    seams.listen_address = "127.0.0.1";
    return seams;
}

ServerHarness::ServerHarness(ServerSeams seams)
    : server(std::make_unique<HttpServer>(loop, options, display, app.path(), root.path(),
                                          std::move(seams))) {}

ServerHarness::~ServerHarness() {
    // The server must be stopped and destroyed while the loop still exists; then Close can tell
    // whether a handle was left behind.
    server->StopServer();
    server.reset();
    EXPECT_TRUE(loop.Close()) << "the loop still has open handles";
}

bool ServerHarness::Start() { return server->StartServer(); }

bool ServerHarness::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return done();
        loop.RunOnce(false);
        // Waits for the loop's next event, briefly, so a client thread's progress is seen soon.
        int wait = static_cast<int>(std::min<long long>(left.count(), 5));
        const int due = loop.BackendTimeout();
        // A timer due sooner shortens the wait: with 5 ms planned and 2 ms due, poll gets 2.
        if (due >= 0) wait = std::min(wait, due);
        pollfd backend{loop.BackendFd(), POLLIN, 0};
        poll(&backend, 1, wait);
    }
    return true;
}

Answer ServerHarness::Get(std::string_view request, std::chrono::milliseconds timeout) {
    // The port is copied here so that the client thread doesn't touch the server's state.
    const int port = this->port();
    return WithClient([port, request, timeout] { return Exchange(port, request, timeout); });
}

}  // namespace qv::test
