// The server core: its state, its sockets and the requests of the connections in progress.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "objects/hit_counter.h"
#include "server/access_log.h"
#include "server/event_loop.h"
#include "server/protected_files.h"
#include "server/request_gathering.h"
#include "server/served_file.h"
#include "server/server_display.h"
#include "server/server_options.h"
#include "server/server_state.h"
#include "server/socket_control.h"
#include "support/store_file.h"

namespace qv {

// Settings that tests and the headless runner change; the program keeps the defaults.
struct ServerSeams {
    // The port the server listens on; 0 lets the system choose a free one.
    int listen_port = 80;
    std::string listen_address = "0.0.0.0";
    // A connection that completes no request in this time ends without an answer.
    unsigned long long request_timeout_ms = 30'000;
    SocketLimits socket_limits;
    GatherLimits gather_limits;
    LogClock log_clock;
};

// The request of one connection: its own received text and requested page.
struct ClientRequest {
    std::string RequestText;
    // The target as read, then the page name; non-empty once answered, until the send completes.
    std::string RequestedPage;
    RequestGatherer gatherer;
    // Admitted and not yet at the end of its cycle.
    bool in_cycle = false;
    // The start the request was admitted under; a request of an earlier start does not count.
    std::uint32_t run = 0;
};

class Server : private SocketEvents {
  public:
    Server(EventLoop& loop, const ServerOptions& options, ServerDisplay& display,
           ServerSeams seams = {});
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() override;

    EventLoop& loop;
    const ServerOptions& options;
    ServerDisplay& display;
    const ServerSeams seams;
    ServerState state;
    // The directory of the stores (settings, access log, counter, guestbook), as the host's bytes.
    std::string application_directory;
    SocketControl sckWS;
    ServerDirectory server_directory;
    ProtectedFiles protected_files;
    // Tells the display of every store left alone in this run; it outlives the stores' users
    // below, whose last writes come at their destruction.
    RefusedStoreListener store_notices;
    AccessLog access_log;
    HitCounter hit_counter;
    std::unordered_map<std::int16_t, ClientRequest> requests;
    // Counts the starts, so requests of an earlier start are told apart.
    std::uint32_t run = 0;
    // Where the search for a free element index goes on.
    std::int16_t free_index_hint = 1;
    // Requests closed without an answer because no descriptor was free for their work.
    std::uint64_t unanswered_for_descriptors = 0;

  private:
    // Writes the counter store once per loop pass: before the pass's answers leave, and before
    // the loop waits for whatever counted without an answer.
    BeforeWaitHook counter_flush_;

    void ConnectionRequest(std::int16_t index, RequestId request_id) override;
    void DataArrival(std::int16_t index, std::size_t bytes) override;
    void SendComplete(std::int16_t index) override;
    void PeerFinished(std::int16_t index) override;
    void Closed(std::int16_t index) override;
    void TimedOut(std::int16_t index) override;
    void AnswersDue() override;
};

}  // namespace qv
