// The socket control array: element 0 listens, elements 1 to 32,767 carry one connection each.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "host/local_address.h"
#include "server/net/event_loop.h"
#include "server/net/listener.h"
#include "support/piece_source.h"
#include "support/unique_fd.h"

struct uv_idle_s;
struct uv_check_s;
struct uv_poll_s;

namespace qv {

// Identifies a pending connection during its `ConnectionRequest` event.
using RequestId = std::uint32_t;

// The events of the control array. Each carries the index of the element that raises it. A handler
// may load, unload, send on or close any element, the raising one included. Events are raised
// only from the loop, never from inside an operation of the control array.
class SocketEvents {
  public:
    virtual ~SocketEvents() = default;
    // Clients have connected: once for each batch of them, after every one of them was accepted
    // and before the first `ConnectionRequest`, so what changed before any of them connected can
    // be taken in here.
    virtual void ConnectionsArriving() {}
    // On element 0 when a client connects. A connection the handler does not `Accept` before it
    // returns is closed at once.
    virtual void ConnectionRequest(std::int16_t index, RequestId request_id) = 0;
    // Data has arrived on a connection element; `GetData` takes it.
    virtual void DataArrival(std::int16_t index, std::size_t bytes) = 0;
    // Everything handed to `SendData` and `SendFile` on the element has reached the kernel.
    virtual void SendComplete(std::int16_t index) = 0;
    // The client has finished sending; the element can still send.
    virtual void PeerFinished(std::int16_t index) = 0;
    // The element's connection has ended: its graceful close finished, the client reset it, a send
    // failed or stalled. The element stays loaded, closed.
    virtual void Closed(std::int16_t index) = 0;
    // The time set with `SetTimeout` has passed.
    virtual void TimedOut(std::int16_t index) = 0;
    // The answers handed over during this pass of the loop are about to be written; what they
    // report must be stored by now.
    virtual void AnswersDue() {}
};

// Time limits of the inner working, in milliseconds.
struct SocketLimits {
    // A send that makes no progress for this long closes its connection.
    unsigned long long send_stall_ms = 30'000;
    // A graceful close waits this long for the client's end of the connection, and as long again
    // each time the client has taken in more of the answer meanwhile.
    unsigned long long close_linger_ms = 5'000;
};

// The control array over libuv. Every operation returns false (or an empty value) on failure and
// changes nothing then; none throws.
class SocketControl {
  public:
    static constexpr std::int16_t kMaxIndex = 32767;

    SocketControl(EventLoop& loop, SocketEvents& events, SocketLimits limits = {});
    SocketControl(const SocketControl&) = delete;
    SocketControl& operator=(const SocketControl&) = delete;
    // Drops every connection and the listener.
    ~SocketControl();

    // Loads a new, closed element at `index` (1 to 32,767). Fails when one is loaded there.
    bool Load(std::int16_t index);
    // Unloads the element at `index`, dropping its connection without raising events.
    bool Unload(std::int16_t index);
    // As `Unload`, with a reset, so the client learns that its answer failed rather than ended.
    bool Abort(std::int16_t index);
    bool IsLoaded(std::int16_t index) const;
    // Indexes of the loaded connection elements, ascending.
    std::vector<std::int16_t> LoadedIndexes() const;

    // The port element 0 listens on; after `Listen` on port 0, the port the system chose.
    void SetLocalPort(std::int16_t index, int port);
    int LocalPort(std::int16_t index) const;
    // The IPv4 address element 0 listens on; all interfaces unless set.
    void SetListenAddress(std::string address) { listen_address_ = std::move(address); }

    // Element 0 listens on its local port. Returns 0, or the negative system error that kept it
    // from listening, as this layer keeps it (`ListenFailure` gives it to the layers above).
    // Raises the descriptor soft limit to the hard one.
    int Listen();
    // Why the last `Listen` failed; no error after one that listens.
    std::error_code ListenFailure() const { return listen_failure_; }
    // Whether element 0 listens now.
    bool Listening() const { return listener_.IsListening(); }
    // The pending connection of `request_id` now belongs to the loaded, closed element `index`.
    bool Accept(std::int16_t index, RequestId request_id);
    // The peer's dotted IPv4 address; on element 0 during `ConnectionRequest`, the connecting
    // client's. Empty when it cannot be read.
    std::string RemoteHostIP(std::int16_t index) const;
    // This machine's first non-internal IPv4 address, else 127.0.0.1.
    std::string LocalIP();
    // Seam: where `LocalIP` finds the interfaces; the system's list unless set.
    void SetLocalInterfaces(InterfaceLister lister) { local_address_.SetLister(std::move(lister)); }
    // The address `LocalIP` gives while an interface holds it; empty: the first one.
    void SetPreferredLocalIP(const std::string& dotted) { local_address_.SetPreferred(dotted); }
    // Replaces the content of `data` with everything received on the element and not yet taken.
    bool GetData(std::int16_t index, std::string& data);
    // Queues `data` for sending; returns at once.
    bool SendData(std::int16_t index, std::string data);
    // Queues `length` bytes of the open `file` from `offset` on, sent as the socket drains; the
    // element owns the file from now on, also on failure.
    bool SendFile(std::int16_t index, UniqueFd file, off_t length, off_t offset = 0);
    // The same for a bare descriptor, which the element owns from the call on.
    bool SendFile(std::int16_t index, int fd, off_t length, off_t offset = 0) {
        return SendFile(index, UniqueFd(fd), length, offset);
    }
    // Queues the pieces of `source`, each taken as the socket has drained the one before, so the
    // element holds one piece at a time. When the source fails, the connection is reset.
    bool SendPieces(std::int16_t index, std::unique_ptr<PieceSource> source);
    // Ends the connection gracefully once everything queued is sent: the sending side is shut
    // down, what the client still sends is discarded until it closes its end or the close's bound
    // passes, then the connection closes and `Closed` is raised. A client that has already
    // finished sending is closed at once. On element 0 the listening ends. On an element that is
    // not open it does nothing.
    void Close(std::int16_t index);
    // Raises `TimedOut` after `milliseconds` unless the element starts sending, closes or is set
    // again before.
    void SetTimeout(std::int16_t index, unsigned long long milliseconds);

    // Connections open in any phase, pending ones included.
    std::size_t OpenConnections() const { return open_connections_; }
    // Connections past this many are closed as soon as they arrive. `Listen` sets it from the
    // descriptor limit, so that every admitted connection finds descriptors for its work; it never
    // exceeds the cap set here.
    std::size_t ConnectionCap() const { return listener_.Cap(); }
    void SetConnectionCap(std::size_t cap) {
        requested_cap_ = cap;
        listener_.SetCap(cap);
    }
    // Connections closed at once, without an answer, past the cap, for want of a descriptor or
    // because the system would not watch them.
    std::size_t RefusedForDescriptors() const { return listener_.Refused() + unwatched_; }
    // Tells whether `count` (at most 8) more descriptors can be opened now, or at the end of this
    // pass, for the stores its answers write then.
    bool HasFreeDescriptors(int count);

    // Test seam: rewrites the address that clients appear to connect from.
    void SetPeerAddressRewrite(std::function<std::string(const std::string&)> rewrite) {
        peer_address_rewrite_ = std::move(rewrite);
    }

    struct Element;

  private:
    friend struct ElementCallbacks;
    // The kinds of work an element waits for at the end of the loop pass.
    enum PassWork : unsigned {
        kFlush = 1,         // write what was handed over during the pass
        kJoinPolling = 2,   // accepted during the pass, not yet in the epoll set
        kReportClosed = 4,  // closed at once; its `Closed` is raised at the end of the pass
        kListed = 8,        // in the list, whatever work is left
        kWriteTurn = 16,    // sends its next piece of a file, or what its drained socket takes
    };

    void AdmitConnection(UniqueFd socket, const sockaddr_in& peer);
    void DispatchConnections();
    void OnElementEvents(Element& element, std::uint32_t events);
    void OnElementTimer(Element& element);
    void FlushOutgoing(Element& element);
    void AddPassWork(Element& element, PassWork work);
    // Lists the element for its turn to write at the end of the pass, leaving its bounds alone.
    void ListWriteTurn(Element& element);
    // Puts the element in the pass's list once, with `work` added to what it waits for.
    void ListWork(Element& element, PassWork work);
    void FinishPass();
    void ReadIncoming(Element& element);
    // Reads and discards what the client has sent; false once its end or an error is reached.
    bool DiscardReceived(Element& element);
    void OnLingerTimeout(Element& element);
    void BeginShutdown(Element& element);
    bool CloseAtOnce(Element& element);
    void FinishClose(Element& element, bool notify);
    // Closes with a reset and raises `Closed`: the client learns that its answer is not whole.
    void AbortConnection(Element& element);
    // Brings the element's place in the epoll set up to date; a connection the system refuses
    // to watch is closed at once, counted, and reported at the end of the pass.
    void UpdatePolling(Element& element);
    // Lets small pieces go out without waiting for the acknowledgement of earlier ones.
    void SendWithoutDelay(Element& element);
    void StartTimer(Element& element, unsigned long long milliseconds);
    Element* Find(std::int16_t index) const;

    EventLoop& loop_;
    SocketEvents& events_;
    SocketLimits limits_;
    std::vector<Element*> elements_;
    // Elements with work at the end of the pass, each once. The check handle runs right after
    // the pass's polling, and the idle handle keeps a pass from waiting in its poll while work
    // handed over before it is still listed.
    std::vector<Element*> pass_work_;
    uv_check_s* pass_check_ = nullptr;
    uv_idle_s* pass_idle_ = nullptr;
    // The connections' epoll set, and the one libuv handle that watches it.
    UniqueFd connections_fd_;
    uv_poll_s* connections_poll_ = nullptr;
    Listener listener_;
    int local_port_ = 0;
    std::error_code listen_failure_;
    std::string listen_address_ = "0.0.0.0";
    std::size_t open_connections_ = 0;
    std::size_t requested_cap_ = kMaxIndex;
    // Connections closed because the epoll set would not take them.
    std::size_t unwatched_ = 0;
    // Descriptors found free by a check in this pass, of which none has been kept since.
    int free_descriptors_seen_ = 0;
    RequestId next_request_id_ = 1;
    // The element that accepted the pending connection during the current request event.
    Element* accepted_ = nullptr;
    struct Pending {
        UniqueFd fd;
        RequestId id = 0;
        std::string address;
    } pending_;
    LocalAddress local_address_;
    std::function<std::string(const std::string&)> peer_address_rewrite_;
};

}  // namespace qv
