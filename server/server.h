// The server core: its state, its sockets and the requests of the connections in progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "objects/guestbook_guard.h"
#include "objects/hit_counter.h"
#include "server/access_log.h"
#include "server/answer/protected_files.h"
#include "server/answer/served_file.h"
#include "server/block_list.h"
#include "server/http/http_headers.h"
#include "server/http/media_types.h"
#include "server/http/request_gathering.h"
#include "server/listing_reader.h"
#include "server/net/event_loop.h"
#include "server/net/socket_control.h"
#include "server/request_cycle.h"
#include "server/server_display.h"
#include "server/server_options.h"
#include "server/server_state.h"
#include "support/store_registry.h"

namespace qv {

namespace test {
class ServerHarness;
}

// Settings that tests and the headless runner change; the program keeps the defaults.
struct ServerSeams {
    // The port the server listens on, in place of the options' `Port`; 0 lets the system choose a
    // free one.
    std::optional<int> listen_port;
    std::string listen_address = "0.0.0.0";
    // A connection that completes no request in this time ends without an answer.
    unsigned long long request_timeout_ms = 30'000;
    SocketLimits socket_limits;
    GatherLimits gather_limits;
    LogClock log_clock;
    // The system's table of media types, read once at the server's construction.
    std::string media_types_path = "/etc/mime.types";
    // The block list's file (the host's bytes); empty: "blocked.ini" of the application directory.
    std::string block_file;
    // Where the block list finds the addresses of this machine, which no rule may cover.
    BlockList::AddressLister own_addresses = OwnInterfaceAddresses;
    // Which block lists are read off the loop.
    BlockListSeams block_list;
    // Off port 80 (the port the running server listens on) every answer is one with headers,
    // whatever the `Headers` option holds: browsers refuse an answer without a status line on
    // any other port.
    bool headers_off_port_80 = false;
    // `$ip` carries the port suffix of the server's address (`192.168.1.20:8080`, nothing on port
    // 80), so that the links of a page keep the port it came from.
    bool ip_with_port = false;
    // How folder listings are read, bounded and kept.
    ListingReaderSeams listings;
};

// The HTTP server: starts and stops listening and runs the request cycle of every connection.
class HttpServer : private SocketEvents {
  public:
    // `application_directory` holds the stores (settings, access log, counter, guestbook) and
    // `server_directory` the pages, both as the host's bytes. The options and the display must
    // outlive the server.
    HttpServer(EventLoop& loop, const ServerOptions& options, ServerDisplay& display,
               std::string application_directory, std::string server_directory,
               ServerSeams seams = {});
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer() override;

    // Fills the state, builds the built-in pages and makes element 0 listen, then shows the
    // server's address. When listening fails it shows the failure (`ShowStartFailure`: the reason
    // in plain words, naming the port's holder where the system shows it), leaves the stopped
    // state shown and returns false. Leaves the Start and
    // Stop buttons alone.
    bool StartServer();
    // Stops listening, shows the stopped state, ends every connection and clears the state.
    void StopServer();
    // The options' `Address` changed: `$ip` follows it from the next request on, and a running
    // server shows it.
    void AddressChosen();
    // Serves `directory` (the host's bytes) from the next request on.
    void SetServerRoot(std::string directory);
    // Writes the counter store now when a count is waiting for it.
    void FlushCounter();

    // Whether the running server answers with headers whatever the `Headers` option holds: its
    // seams ask for it and it listens off port 80. False while it is stopped.
    bool HeadersForced() const;

    const ServerState& state() const { return state_; }
    const std::string& ApplicationDirectory() const { return application_directory_; }
    // The stores this server and its window write and refuse; the settings go through it too.
    StoreRegistry& Stores() { return stores_; }
    // The block list the server applies to every connection.
    BlockList& Blocks() { return block_list_; }
    // The socket control array, for tests that watch the connections or set its own seams.
    SocketControl& sckWS() { return sckWS_; }
    const SocketControl& sckWS() const { return sckWS_; }
    // Connections whose request the server keeps, answered or not.
    std::size_t KeptRequests() const { return requests_.size(); }
    // Requests closed without an answer because no descriptor was free for their work.
    std::uint64_t UnansweredForDescriptors() const { return unanswered_for_descriptors_; }
    // The reader of folder listings, for tests that watch its reads.
    const ListingReader& Listings() const { return listings_; }

  private:
    // The integration tests' harness sets the numbers of the state, to reach their edges quickly.
    friend class test::ServerHarness;

    // Whether the request still has its cycle, or was dropped and no longer exists.
    enum class Outcome { kKept, kDropped };
    // How a dropped connection goes: closed without lingering, or reset so the client sees that
    // no answer came.
    enum class Drop { kUnload, kReset };

    // Socket events, handled by the request cycle.
    void ConnectionsArriving() override;
    void ConnectionRequest(std::int16_t index, RequestId request_id) override;
    void DataArrival(std::int16_t index, std::size_t bytes) override;
    void SendComplete(std::int16_t index) override;
    void PeerFinished(std::int16_t index) override;
    void Closed(std::int16_t index) override;
    void TimedOut(std::int16_t index) override;
    void AnswersDue() override;
    void FlushStores();

    // Shows the running server's address in the status label and the tray tip.
    void ShowActiveAddress();
    // Whether requests are read for answers with headers: the option, or the rule off port 80.
    bool AnswersWithHeaders() const;
    // What `$ip` becomes in a page: the address, with the port where the seams ask for it.
    std::string PageAddress();

    // The request cycle's steps.
    std::optional<std::int16_t> ChooseElementIndex();
    ClientRequest* WaitingRequest(std::int16_t index);
    Outcome TakeRequest(std::int16_t index, ClientRequest& request);
    Outcome AnswerRequest(std::int16_t index, ClientRequest& request);
    // Lists and logs the request; false when it was dropped for want of a descriptor.
    bool RecordRequest(std::int16_t index, ClientRequest& request);
    // Without `framing` the answer is the bare page; with it, a status line and headers go first.
    std::optional<Outcome> AnswerFromGuestbook(std::int16_t index, ClientRequest& request,
                                               const HttpFraming* framing = nullptr);
    void TakeGuestbookSubmission(std::int16_t index, ClientRequest& request);
    Outcome SendPage(std::int16_t index, ClientRequest& request);
    // A page read whole with its placeholders filled: the counter first (counted, or only shown
    // when `count_hit` is false), then the address.
    std::string FilledPage(std::string text, bool count_hit);
    void SendNotFound(std::int16_t index, ClientRequest& request);
    Outcome DropForWantOfDescriptors(std::int16_t index);

    // Standard HTTP answers, with the "Headers" option on.
    Outcome AnswerHttpRequest(std::int16_t index, ClientRequest& request,
                              const HttpRequestLine& line);
    Outcome SendHttpTarget(std::int16_t index, ClientRequest& request, const std::string& decoded,
                           const HttpFraming& framing);
    Outcome SendHttpFile(std::int16_t index, ClientRequest& request, const std::string& name,
                         ServedFile file, const HttpFraming& framing);
    void SendHttpNotFound(std::int16_t index, const HttpFraming& framing, bool with_notice);
    // Answers with the listing of `folder`, shown as `shown_path`, once the listing reader has it.
    Outcome AskForListing(std::int16_t index, ClientRequest& request, UniqueFd folder,
                          const std::string& shown_path, const HttpFraming& framing);
    // Sends the head and, unless the framing says otherwise, `body`; `extra` holds whole header
    // lines beyond the standard ones.
    void SendHttpBody(std::int16_t index, const HttpFraming& framing, int status,
                      std::string_view reason, std::string_view type, std::string body,
                      std::string_view extra = {});
    // The status line and headers; without `length` the close ends the body.
    std::string HttpHead(const HttpFraming& framing, int status, std::string_view reason,
                         std::string_view type, std::optional<unsigned long long> length,
                         std::string_view extra = {}) const;
    // Ends the cycle of a request that is still in progress; does nothing otherwise.
    void EndCycle(ClientRequest& request);
    // Ends the cycle of the element's request if it has one, discards the request and lets the
    // element go as `how` says.
    void DropConnection(std::int16_t index, Drop how);
    // Drops every connection element, ending the cycles that still wait.
    void UnloadConnections();

    EventLoop& loop_;
    const ServerOptions& options_;
    ServerDisplay& display_;
    const ServerSeams seams_;
    ServerState state_;
    const std::string application_directory_;
    SocketControl sckWS_;
    // Tells the display of every store left alone in this run; it outlives the stores' users
    // below, whose last writes come at their destruction.
    StoreRegistry stores_;
    ServedDirectory server_directory_;
    ProtectedFiles protected_files_;
    AccessLog access_log_;
    HitCounter hit_counter_;
    const MediaTypes media_types_;
    BlockList block_list_;
    EntryIntervalGate entry_gate_;
    std::unordered_map<std::int16_t, ClientRequest> requests_;
    // Counts the starts, so requests of an earlier start are told apart.
    std::uint32_t run_ = 0;
    // Where the search for a free element index goes on.
    std::int16_t free_index_hint_ = 1;
    std::uint64_t unanswered_for_descriptors_ = 0;
    // Appends the held log lines and writes the counter store once per loop pass: before the
    // pass's answers leave, and before the loop waits for whatever was logged or counted without
    // an answer.
    BeforeWaitHook store_flush_;
    // Numbers the requests that wait for a listing.
    std::uint64_t listing_waits_ = 0;
    // Destroyed first: its thread ends before anything its waiting requests use.
    ListingReader listings_;
};

}  // namespace qv
