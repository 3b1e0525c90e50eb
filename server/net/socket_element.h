// The state of one element of the control array, shared by the files that implement it.
#pragma once

#include <sys/socket.h>
#include <uv.h>

#include <cstdint>
#include <string>

#include "server/net/outgoing_queue.h"
#include "server/net/socket_control.h"
#include "support/unique_fd.h"

namespace qv {

// Makes the system answer the close with a reset; when it cannot, the close is a plain one.
inline void SetAbortiveClose(int fd) {
    const linger abortive{1, 0};
    static_cast<void>(setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive));
}

struct SocketControl::Element {
    enum class Phase { kClosed, kOpen, kClosing };
    enum class TimerUse { kNone, kOwner, kStall, kLinger };

    SocketControl* owner = nullptr;
    std::int16_t index = 0;
    uv_timer_t timer{};
    // The events the connection's descriptor is in the epoll set for; 0 when it is not in it.
    std::uint32_t polled_events = 0;
    // The `PassWork` kinds this element waits for, with `kListed` while it is in the list.
    unsigned pass_work = 0;
    UniqueFd fd;
    bool ever_accepted = false;
    bool reading = false;
    // The client has finished sending: nothing more can arrive on the connection.
    bool peer_finished = false;
    bool close_requested = false;
    bool unloaded = false;
    // A write could not take everything: the rest goes when the socket drains.
    bool awaiting_writable = false;
    bool no_delay = false;
    Phase phase = Phase::kClosed;
    TimerUse timer_use = TimerUse::kNone;
    // While closing: the answer's bytes the client had not yet acknowledged at the last look.
    int unacknowledged = -1;
    std::string received;
    OutgoingQueue outgoing;
    std::string peer_ip;
};

// The libuv callbacks, kept in one place; each finds its element through the handle's data.
struct ElementCallbacks {
    static void OnConnectionsPoll(uv_poll_t* handle, int status, int);
    static void OnTimer(uv_timer_t* handle);
    static void OnTimerClosed(uv_handle_t* handle);
    static void OnPassEnd(uv_check_t* handle);
};

}  // namespace qv
