// The phases of a connection: watching it, reading, writing what is queued, and the ways it ends.
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <array>
#include <cerrno>
#include <new>

#include "server/net/socket_control.h"
#include "server/net/socket_element.h"

namespace qv {
namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// Reads per readiness are bounded so that one fast sender cannot starve the other connections.
constexpr std::size_t kReadBudget = std::size_t{256} * 1024;

}  // namespace

void SocketControl::UpdatePolling(Element& element) {
    if ((element.pass_work & kJoinPolling) != 0 || !element.fd) return;
    std::uint32_t wanted = 0;
    if (element.phase == Element::Phase::kOpen) {
        if (element.reading) wanted |= EPOLLIN;
        if (element.awaiting_writable && !element.outgoing.Empty()) wanted |= EPOLLOUT;
    } else if (element.phase == Element::Phase::kClosing) {
        wanted = EPOLLIN;
    }
    if (wanted == element.polled_events) return;
    // A descriptor with no events wanted leaves the set: in it, a hang-up would be reported
    // again and again.
    epoll_event event{};
    event.events = wanted;
    event.data.ptr = &element;
    const int operation = wanted == 0                  ? EPOLL_CTL_DEL
                          : element.polled_events == 0 ? EPOLL_CTL_ADD
                                                       : EPOLL_CTL_MOD;
    if (epoll_ctl(connections_fd_.Get(), operation, element.fd.Get(), &event) != 0) {
        // Unwatched, the connection would wait silently for a bound that may never come.
        ++unwatched_;
        FinishClose(element, false);
        AddPassWork(element, kReportClosed);
        return;
    }
    element.polled_events = wanted;
}

void SocketControl::DispatchConnections() {
    std::array<epoll_event, 128> ready{};
    const int count = epoll_wait(connections_fd_.Get(), ready.data(), ready.size(), 0);
    // A failed wait (an interrupted one) reports nothing; the handle reports the set again.
    for (int i = 0; i < count; ++i) {
        // An element closed by an earlier event of this batch stays allocated until its timer
        // closes later in the pass, so its state can still be asked.
        auto* element = static_cast<Element*>(ready[static_cast<std::size_t>(i)].data.ptr);
        if (element->unloaded || !element->fd) continue;
        // A failed allocation ends the connection it served, never the program.
        try {
            OnElementEvents(*element, ready[static_cast<std::size_t>(i)].events);
        } catch (const std::bad_alloc&) {
            AbortConnection(*element);
        }
    }
}

void SocketControl::OnElementEvents(Element& element, std::uint32_t events) {
    if (element.phase == Element::Phase::kClosing) {
        if (!DiscardReceived(element)) FinishClose(element, true);
        return;
    }
    // A drained socket is written at the end of the pass, in its turn with the others that are
    // sending; a failed one finds out there.
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0 && element.awaiting_writable) {
        ListWriteTurn(element);
    }
    if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0 && element.reading) {
        ReadIncoming(element);
    }
}

void SocketControl::ReadIncoming(Element& element) {
    std::array<char, kReadChunk> buffer;
    std::size_t arrived = 0;
    bool finished = false;
    while (arrived < kReadBudget) {
        const ssize_t got = read(element.fd.Get(), buffer.data(), buffer.size());
        if (got > 0) {
            element.received.append(buffer.data(), static_cast<std::size_t>(got));
            arrived += static_cast<std::size_t>(got);
            // A short read took all there was; the poll reports anything that follows, so the
            // read that would only say "nothing more" is saved.
            if (static_cast<std::size_t>(got) < buffer.size()) break;
            continue;
        }
        if (got == 0) {
            finished = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        FinishClose(element, true);
        return;
    }
    if (finished) {
        element.reading = false;
        element.peer_finished = true;
        UpdatePolling(element);
        if (!element.fd) return;
    }
    const std::int16_t index = element.index;
    if (arrived > 0) {
        events_.DataArrival(index, arrived);
        if (element.unloaded || element.phase != Element::Phase::kOpen) return;
    }
    if (finished) events_.PeerFinished(index);
}

void SocketControl::FlushOutgoing(Element& element) {
    const OutgoingQueue::Result result = element.outgoing.WriteTo(element.fd.Get());
    switch (result.outcome) {
        case OutgoingQueue::Outcome::kSourceFailed:
            // Part of the answer may be out: the reset tells the client it is not whole.
            AbortConnection(element);
            return;
        case OutgoingQueue::Outcome::kFailed:
            FinishClose(element, true);
            return;
        case OutgoingQueue::Outcome::kTurnOver:
            StartTimer(element, limits_.send_stall_ms);
            // An answer sent in turns is large: each piece goes out whole as it is handed over,
            // its short last segment included, rather than held until earlier ones are
            // acknowledged, which costs the sending core more per byte.
            SendWithoutDelay(element);
            // The socket took the whole piece, so its draining need not be watched.
            if (element.awaiting_writable) {
                element.awaiting_writable = false;
                UpdatePolling(element);
                if (!element.fd) return;
            }
            ListWriteTurn(element);
            return;
        case OutgoingQueue::Outcome::kBlocked:
            if (result.progressed) StartTimer(element, limits_.send_stall_ms);
            // The rest goes out as the socket drains.
            SendWithoutDelay(element);
            element.awaiting_writable = true;
            UpdatePolling(element);
            return;
        case OutgoingQueue::Outcome::kWritten:
            break;
    }
    static_cast<void>(uv_timer_stop(&element.timer));
    element.timer_use = Element::TimerUse::kNone;
    element.awaiting_writable = false;
    UpdatePolling(element);
    if (!element.fd) return;
    if (element.close_requested) {
        BeginShutdown(element);
        return;
    }
    events_.SendComplete(element.index);
    // The connection stays open: what was held back goes out now.
    if (!element.unloaded && element.phase == Element::Phase::kOpen && element.fd) {
        SendWithoutDelay(element);
    }
}

void SocketControl::SendWithoutDelay(Element& element) {
    if (element.no_delay) return;
    const int on = 1;
    // Without the option the pieces still go, only later; nothing is lost.
    element.no_delay = setsockopt(element.fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool SocketControl::CloseAtOnce(Element& element) {
    // Only a client that has finished sending can send nothing more: for it, closing now ends the
    // answer as a graceful shutdown would. Bytes that reach a closed socket make the system answer
    // with a reset, which destroys whatever of the answer the client has not read yet, so every
    // other connection is shut down and drained instead.
    int waiting = 0;
    if (!element.peer_finished || !element.received.empty() ||
        ioctl(element.fd.Get(), FIONREAD, &waiting) != 0 || waiting != 0) {
        return false;
    }
    FinishClose(element, false);
    AddPassWork(element, kReportClosed);
    return true;
}

void SocketControl::BeginShutdown(Element& element) {
    element.close_requested = false;
    if (CloseAtOnce(element)) return;
    // When the client has already finished sending, the socket reads as ended at once and the
    // close completes on the next pass; `Closed` is never raised from inside an operation. A
    // failed shutdown leaves the answer unended; the drain and the close's bound still end it.
    static_cast<void>(shutdown(element.fd.Get(), SHUT_WR));
    element.phase = Element::Phase::kClosing;
    element.unacknowledged = -1;
    element.timer_use = Element::TimerUse::kLinger;
    StartTimer(element, limits_.close_linger_ms);
    UpdatePolling(element);
}

bool SocketControl::DiscardReceived(Element& element) {
    std::array<char, kReadChunk> buffer;
    for (std::size_t drained = 0; drained < kReadBudget;) {
        const ssize_t got = read(element.fd.Get(), buffer.data(), buffer.size());
        if (got > 0) {
            drained += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // A client that sends without pause is read again at the next readiness; the bound of the
    // close still holds for it.
    return true;
}

void SocketControl::OnLingerTimeout(Element& element) {
    if (!DiscardReceived(element)) {
        FinishClose(element, true);
        return;
    }
    // A client still taking in the answer keeps it for another bound, so a slow reader of a large
    // answer is not cut off; one that has stopped reading, or has read it all, is let go.
    int unacknowledged = 0;
    if (ioctl(element.fd.Get(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
        (element.unacknowledged < 0 || unacknowledged < element.unacknowledged)) {
        element.unacknowledged = unacknowledged;
        element.timer_use = Element::TimerUse::kLinger;
        StartTimer(element, limits_.close_linger_ms);
        return;
    }
    FinishClose(element, true);
}

void SocketControl::OnElementTimer(Element& element) {
    const Element::TimerUse use = element.timer_use;
    element.timer_use = Element::TimerUse::kNone;
    switch (use) {
        case Element::TimerUse::kOwner:
            try {
                events_.TimedOut(element.index);
            } catch (const std::bad_alloc&) {
                AbortConnection(element);
            }
            break;
        case Element::TimerUse::kStall:
            FinishClose(element, true);
            break;
        case Element::TimerUse::kLinger:
            OnLingerTimeout(element);
            break;
        case Element::TimerUse::kNone:
            break;
    }
}

void SocketControl::AbortConnection(Element& element) {
    if (element.fd) SetAbortiveClose(element.fd.Get());
    FinishClose(element, true);
}

void SocketControl::FinishClose(Element& element, bool notify) {
    if (!element.fd) return;
    // Closing the descriptor takes it out of the epoll set as well.
    element.polled_events = 0;
    static_cast<void>(uv_timer_stop(&element.timer));
    element.timer_use = Element::TimerUse::kNone;
    element.fd.Reset();
    element.outgoing.Clear();
    element.received.clear();
    element.received.shrink_to_fit();
    element.reading = false;
    element.peer_finished = false;
    element.close_requested = false;
    element.awaiting_writable = false;
    element.no_delay = false;
    element.phase = Element::Phase::kClosed;
    --open_connections_;
    if (notify) events_.Closed(element.index);
}

}  // namespace qv
