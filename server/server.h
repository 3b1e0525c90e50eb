// The server core: its state, its sockets and the requests of the connections in progress.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "server/answer/answer_site.h"
#include "server/net/event_loop.h"
#include "server/request_cycle.h"
#include "server/server_display.h"
#include "server/server_seams.h"
#include "support/store_registry.h"

namespace qv {

namespace test {
class ServerHarness;
}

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
    // state shown and returns false. Leaves the Start and Stop buttons alone.
    bool StartServer();
    // Stops listening, shows the stopped state, ends every connection and clears the state.
    void StopServer();
    // The options' `Address` changed: `$ip` follows it from the next request on, and a running
    // server shows it.
    void AddressChosen();
    // Serves `directory` (the host's bytes) from the next request on.
    void SetServerRoot(std::string directory) { state_.ServerRoot = std::move(directory); }
    // Writes the counter store now when a count is waiting for it.
    void FlushCounter() { hit_counter_.Flush(); }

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
    // Connections whose request the server keeps, answered or not; requests closed without an
    // answer because no descriptor was free for their work; the listings' reader, for tests.
    std::size_t KeptRequests() const { return requests_.size(); }
    std::uint64_t UnansweredForDescriptors() const { return unanswered_for_descriptors_; }
    const ListingReader& Listings() const { return listings_; }

  private:
    // The tests' harness sets the state's numbers, to reach their edges quickly; answers reach
    // the connection, the loop and the listing reader through their site.
    friend class test::ServerHarness;
    friend class RequestSite;

    // The request kept its cycle, or was dropped; a drop closes without lingering or resets.
    enum class Outcome { kKept, kDropped };
    enum class Drop { kUnload, kReset };

    // Socket events, handled by the request cycle.
    void ConnectionsArriving() override { block_list_.LookForChanges(); }
    void ConnectionRequest(std::int16_t index, RequestId request_id) override;
    void DataArrival(std::int16_t index, std::size_t bytes) override;
    void SendComplete(std::int16_t index) override;
    void PeerFinished(std::int16_t index) override;
    void Closed(std::int16_t index) override { DropConnection(index, Drop::kUnload); }
    void TimedOut(std::int16_t index) override;
    void AnswersDue() override { FlushStores(); }
    void FlushStores();

    // Shows the running server's address in the status label and the tray tip.
    void ShowActiveAddress();
    // Whether requests are read for answers with headers: the option, or the rule off port 80.
    bool AnswersWithHeaders() const;
    // What `$ip` becomes in a page: the address, with the port where the seams ask for it.
    std::string PageAddress();

    // The request cycle's steps.
    ClientRequest* WaitingRequest(std::int16_t index);
    Outcome TakeRequest(std::int16_t index, ClientRequest& request);
    // Lists and logs the request; false when it was dropped for want of a descriptor.
    bool RecordRequest(std::int16_t index, ClientRequest& request);
    // Acts on what became of the request's answer: the cycle ends, or the connection is dropped.
    Outcome Conclude(std::int16_t index, ClientRequest& request, AnswerOutcome outcome);
    // A request whose body is a file: the upload begins, and goes on as its body arrives.
    Outcome BeginUpload(std::int16_t index, ClientRequest& request, const AnswerFraming& framing,
                        const HttpRequestLine& line, std::size_t head_length);
    Outcome UploadGoesOn(std::int16_t index, ClientRequest& request, UploadAnswer::Step step);
    Outcome DropForWantOfDescriptors(std::int16_t index);
    // Ends the cycle of a request that is still in progress; does nothing otherwise.
    void EndCycle(ClientRequest& request);
    // Ends the element's cycle, discards its request and lets the element go as `how` says.
    void DropConnection(std::int16_t index, Drop how);
    void UnloadConnections();  // drops every element, ending the cycles that still wait

    EventLoop& loop_;
    const ServerOptions& options_;
    ServerDisplay& display_;
    const ServerSeams seams_;
    ServerState state_;
    const std::string application_directory_;
    ZipCounter zip_counter_;  // outlives the connections, whose archives give their places back
    SocketControl sckWS_;
    // Notes every store left alone; outlives the users below, whose last writes come as they go.
    StoreRegistry stores_;
    ServedDirectory server_directory_;
    ProtectedFiles protected_files_;
    AccessLog access_log_;
    HitCounter hit_counter_;
    const MediaTypes media_types_;
    BlockList block_list_;
    EntryIntervalGate entry_gate_;
    UploadDesk uploads_;
    // What the answers work with, all of it held above.
    const AnswerParts answer_parts_;
    std::unordered_map<std::int16_t, ClientRequest> requests_;
    // Counts the starts, so requests of an earlier start are told apart.
    std::uint32_t run_ = 0;
    std::int16_t free_index_hint_ = 1;  // where the search for a free element index goes on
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
