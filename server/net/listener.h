// Element 0's listening socket: bind and listen, the connection cap the descriptor limit allows,
// the spare descriptor and the batch of accepts per readiness.
#pragma once

#include <netinet/in.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "server/net/event_loop.h"
#include "support/unique_fd.h"

namespace qv {

// The connection cap for a descriptor limit of `limit`, of which `others` are held by what is not
// a connection: each connection may hold two, and the work of answering and the rest of the
// program keep their share. At least 1, at most `max_cap`.
std::size_t CapForDescriptors(rlim_t limit, rlim_t others, std::size_t max_cap);

class Listener {
  public:
    // Called for each connection admitted, with its socket and the client's address.
    using OnConnection = std::function<void(UniqueFd socket, const sockaddr_in& peer)>;

    // `on_readable` runs on the loop when connections are waiting to be accepted.
    Listener(EventLoop& loop, std::function<void()> on_readable);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // Listens on `address`:`port` (port 0: one the system chooses). Raises the descriptor soft
    // limit to the hard one and sets the cap from it, never above `requested_cap`;
    // `open_connections` of an earlier start do not count against it. Returns 0, or the negative
    // system error that kept it from listening, and then listens on nothing.
    int Listen(const std::string& address, int port, std::size_t requested_cap,
               std::size_t open_connections);
    // Stops listening at once; nothing waiting is accepted any more.
    void Stop();
    bool IsListening() const { return handle_ != nullptr; }
    // The port listened on; 0 when not listening.
    int Port() const { return port_; }

    // Accepts what is waiting, up to a batch. A connection past the cap, or one that finds no
    // descriptor, is closed at once and counted; `on_connection` gets every other. `open` is the
    // count of connections open now, which `on_connection` may raise. All of the batch is
    // accepted before the first is handed on, and `on_arrivals` (when given) runs in between, so
    // that it runs after every one of them connected. Stops early, closing the rest of the batch,
    // when `on_connection` stops the listening.
    void AcceptBatch(const std::size_t& open, const OnConnection& on_connection,
                     const std::function<void()>& on_arrivals = nullptr);

    std::size_t Cap() const { return cap_; }
    void SetCap(std::size_t cap) { cap_ = cap; }
    // Connections closed at once, past the cap or for want of a descriptor.
    std::size_t Refused() const { return refused_; }
    // Tells whether `count` (at most 8) more descriptors can be opened now.
    bool HasFreeDescriptors(int count);

  private:
    struct Handle;
    // Closes a connection waiting in the backlog with the spare descriptor, so that it does not
    // stay pending and wake the loop forever; returns whether one was taken.
    bool RefuseWithSpare();

    EventLoop& loop_;
    std::function<void()> on_readable_;
    Handle* handle_ = nullptr;
    UniqueFd spare_;
    int port_ = 0;
    std::size_t cap_ = 32767;
    std::size_t refused_ = 0;
};

}  // namespace qv
