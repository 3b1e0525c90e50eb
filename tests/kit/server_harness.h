// Runs the server core on a free loopback port with a recording display, for integration tests.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>

#include "server/net/event_loop.h"
#include "server/server.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/recording_display.h"
#include "tests/kit/temp_dir.h"

namespace qv::test {

// Seams for tests: a free port on loopback only.
ServerSeams TestSeams();

class ServerHarness {
  public:
    explicit ServerHarness(ServerSeams seams = TestSeams());
    ServerHarness(const ServerHarness&) = delete;
    ServerHarness& operator=(const ServerHarness&) = delete;
    // Stops the server and checks that the loop is left with no handle open.
    ~ServerHarness();

    // Starts serving `root` (unless the test chose another directory); returns whether the
    // server listens.
    bool Start();
    int port() const { return server->state().ServerPort; }
    // The server's state, which tests set to reach the edges of its numbers.
    ServerState& state() { return server->state_; }
    // The count of the ZIP archives being sent.
    const ZipCounter& zips() const { return server->zip_counter_; }

    // Runs the loop until `done` holds or `timeout` passes; returns `done()`.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

    // Runs `client` on a thread of its own while the loop serves it; returns its result.
    template <class Client>
    auto WithClient(Client client) -> decltype(client()) {
        auto result = std::async(std::launch::async, std::move(client));
        RunUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
        return result.get();
    }

    // Sends `request` on a connection of its own and returns the whole answer.
    Answer Get(std::string_view request, std::chrono::milliseconds timeout = 10s);

    TempDir root;
    TempDir app;
    ServerOptions options;
    RecordingDisplay display;
    EventLoop loop;
    std::unique_ptr<HttpServer> server;
};

}  // namespace qv::test
