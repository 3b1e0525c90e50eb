// The socket control array over non-blocking sockets: the listener on a libuv poll handle, the
// connections on one epoll set of their own that a single libuv poll handle watches.
#include "server/socket_control.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <new>

namespace qv {
namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// Reads per readiness are bounded so that one fast sender cannot starve the other connections.
constexpr std::size_t kReadBudget = std::size_t{256} * 1024;
constexpr std::size_t kFileChunk = 16 << 20;
constexpr int kAcceptBudget = 64;
constexpr int kMaxIovecs = 64;
// Descriptors each connection may hold: its socket and the file or store it streams.
constexpr rlim_t kDescriptorsPerConnection = 2;
// Descriptors kept free for the files and stores that answers open and close again, the server
// directory and the spare descriptor of the accept.
constexpr rlim_t kDescriptorsForWork = 8;
// Kept free besides, where the limit leaves room, for what the rest of the program opens later.
constexpr rlim_t kDescriptorsForProgram = 64;
constexpr unsigned long long kLocalIpRefreshMs = 5'000;

// Raises the soft descriptor limit to the hard one and returns the resulting soft limit.
rlim_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

// The descriptors this process has open; 0 when they cannot be listed.
rlim_t CountOpenDescriptors() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return 0;
    rlim_t count = 0;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(listing);
    // The listing's own descriptor was counted too.
    return count > 0 ? count - 1 : 0;
}

std::string DottedAddress(const sockaddr_in& address) {
    std::array<char, INET_ADDRSTRLEN> text{};
    if (inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size()) == nullptr) return {};
    return text.data();
}

}  // namespace

struct SocketControl::Element {
    enum class Phase { kClosed, kOpen, kClosing };
    enum class TimerUse { kNone, kOwner, kStall, kLinger };
    struct Outgoing {
        std::string data;
        std::size_t offset = 0;
        int file_fd = -1;
        off_t file_offset = 0;
        off_t file_end = 0;
        // Refills `data` with the answer's next piece each time it has been sent.
        std::unique_ptr<PieceSource> source{};
        bool IsFile() const { return file_fd >= 0; }
        bool IsSource() const { return source != nullptr; }
        // A text sent whole: handed over and done with, unless a source refills it.
        bool IsSentText() const { return !IsFile() && !IsSource() && offset == data.size(); }
    };

    SocketControl* owner = nullptr;
    std::int16_t index = 0;
    uv_timer_t timer{};
    // The events the connection's descriptor is in the epoll set for; 0 when it is not in it.
    std::uint32_t polled_events = 0;
    int open_handles = 0;
    int fd = -1;
    bool ever_accepted = false;
    bool reading = false;
    // The client has finished sending: nothing more can arrive on the connection.
    bool peer_finished = false;
    bool close_requested = false;
    bool unloaded = false;
    // Waiting for the end of the loop pass to write what was handed over in it.
    bool queued_for_flush = false;
    // Closed at once; its `Closed` waits for the end of the loop pass.
    bool closed_unreported = false;
    // Accepted during this pass and not yet in the epoll set.
    bool polling_deferred = false;
    // A write could not take everything: the rest goes when the socket drains.
    bool awaiting_writable = false;
    Phase phase = Phase::kClosed;
    TimerUse timer_use = TimerUse::kNone;
    // While closing: the answer's bytes the client had not yet acknowledged at the last look.
    int unacknowledged = -1;
    std::string received;
    std::deque<Outgoing> outgoing;
    std::string peer_ip;
};

namespace {

// Replaces a source's sent piece with its next one; a failed allocation fails the source.
PieceSource::Step Refill(SocketControl::Element::Outgoing& item) {
    item.offset = 0;
    item.data.clear();
    try {
        return item.source->Next(item.data);
    } catch (const std::bad_alloc&) {
        return PieceSource::Step::kFailed;
    }
}

}  // namespace

struct SocketControl::Listener {
    uv_poll_t poll{};
    int fd = -1;
    SocketControl* owner = nullptr;
};

// The libuv callbacks, kept in one place; each finds its element through the handle's data.
struct ElementCallbacks {
    static void OnConnectionsPoll(uv_poll_t* handle, int status, int) {
        if (status == 0) static_cast<SocketControl*>(handle->data)->DispatchConnections();
    }
    static void OnTimer(uv_timer_t* handle) {
        auto* element = static_cast<SocketControl::Element*>(handle->data);
        element->owner->OnElementTimer(*element);
    }
    static void OnHandleClosed(uv_handle_t* handle) {
        auto* element = static_cast<SocketControl::Element*>(handle->data);
        if (--element->open_handles == 0) delete element;
    }
    static void OnListenerPoll(uv_poll_t* handle, int status, int) {
        auto* listener = static_cast<SocketControl::Listener*>(handle->data);
        if (status == 0) listener->owner->OnListenerReadable();
    }
    static void OnListenerClosed(uv_handle_t* handle) {
        delete static_cast<SocketControl::Listener*>(handle->data);
    }
    static void OnPassEnd(uv_check_t* handle) {
        static_cast<SocketControl*>(handle->data)->FinishPass();
    }
};

SocketControl::SocketControl(EventLoop& loop, SocketEvents& events, SocketLimits limits)
    : loop_(loop), events_(events), limits_(limits), elements_(kMaxIndex + 1, nullptr) {
    connections_fd_ = epoll_create1(EPOLL_CLOEXEC);
    connections_poll_ = new uv_poll_t{};
    if (connections_fd_ >= 0 &&
        uv_poll_init(loop_.Raw(), connections_poll_, connections_fd_) == 0) {
        connections_poll_->data = this;
        uv_poll_start(connections_poll_, UV_READABLE, ElementCallbacks::OnConnectionsPoll);
    } else {
        delete connections_poll_;
        connections_poll_ = nullptr;
    }
    flush_check_ = new uv_check_t{};
    uv_check_init(loop_.Raw(), flush_check_);
    flush_check_->data = this;
    flush_idle_ = new uv_idle_t{};
    uv_idle_init(loop_.Raw(), flush_idle_);
}

SocketControl::~SocketControl() {
    for (std::int16_t index : LoadedIndexes()) Unload(index);
    Close(0);
    if (pending_.fd >= 0) close(pending_.fd);
    if (spare_fd_ >= 0) close(spare_fd_);
    uv_close(reinterpret_cast<uv_handle_t*>(flush_check_),
             [](uv_handle_t* handle) { delete reinterpret_cast<uv_check_t*>(handle); });
    uv_close(reinterpret_cast<uv_handle_t*>(flush_idle_),
             [](uv_handle_t* handle) { delete reinterpret_cast<uv_idle_t*>(handle); });
    if (connections_poll_ != nullptr) {
        uv_close(reinterpret_cast<uv_handle_t*>(connections_poll_),
                 [](uv_handle_t* handle) { delete reinterpret_cast<uv_poll_t*>(handle); });
    }
    if (connections_fd_ >= 0) close(connections_fd_);
}

SocketControl::Element* SocketControl::Find(std::int16_t index) const {
    if (index < 1) return nullptr;
    return elements_[static_cast<std::size_t>(index)];
}

bool SocketControl::Load(std::int16_t index) {
    if (index < 1 || elements_[static_cast<std::size_t>(index)] != nullptr) return false;
    auto* element = new Element;
    element->owner = this;
    element->index = index;
    uv_timer_init(loop_.Raw(), &element->timer);
    element->timer.data = element;
    element->open_handles = 1;
    elements_[static_cast<std::size_t>(index)] = element;
    return true;
}

bool SocketControl::Unload(std::int16_t index) {
    Element* element = Find(index);
    if (element == nullptr) return false;
    FinishClose(*element, false);
    element->unloaded = true;
    // A pass that is writing its queue may already have taken the element out of it.
    if (element->queued_for_flush) {
        const auto queued = std::find(to_flush_.begin(), to_flush_.end(), element);
        if (queued != to_flush_.end()) to_flush_.erase(queued);
    }
    if (element->polling_deferred) {
        const auto deferred = std::find(to_poll_.begin(), to_poll_.end(), element);
        if (deferred != to_poll_.end()) to_poll_.erase(deferred);
    }
    if (element->closed_unreported) {
        const auto closed =
            std::find(closed_unreported_.begin(), closed_unreported_.end(), element);
        if (closed != closed_unreported_.end()) closed_unreported_.erase(closed);
    }
    elements_[static_cast<std::size_t>(index)] = nullptr;
    ReleaseElement(element);
    return true;
}

bool SocketControl::Abort(std::int16_t index) {
    Element* element = Find(index);
    if (element == nullptr) return false;
    if (element->fd >= 0) {
        const linger abortive{1, 0};
        setsockopt(element->fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    return Unload(index);
}

void SocketControl::ReleaseElement(Element* element) {
    uv_close(reinterpret_cast<uv_handle_t*>(&element->timer), ElementCallbacks::OnHandleClosed);
}

bool SocketControl::IsLoaded(std::int16_t index) const { return Find(index) != nullptr; }

std::vector<std::int16_t> SocketControl::LoadedIndexes() const {
    std::vector<std::int16_t> indexes;
    for (std::size_t i = 1; i < elements_.size(); ++i) {
        if (elements_[i] != nullptr) indexes.push_back(static_cast<std::int16_t>(i));
    }
    return indexes;
}

void SocketControl::SetLocalPort(std::int16_t index, int port) {
    if (index == 0) local_port_ = port;
}

int SocketControl::LocalPort(std::int16_t index) const { return index == 0 ? local_port_ : 0; }

int SocketControl::Listen() {
    if (listener_ != nullptr) return UV_EADDRINUSE;
    const rlim_t descriptors = RaiseDescriptorLimit();
    if (spare_fd_ < 0) spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(local_port_));
    if (local_port_ < 0 || local_port_ > 65535 ||
        inet_pton(AF_INET, listen_address_.c_str(), &address.sin_addr) != 1) {
        return UV_EINVAL;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        const int error = -errno;
        close(fd);
        return error;
    }
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        local_port_ = ntohs(address.sin_port);
    }
    auto* listener = new Listener;
    listener->fd = fd;
    listener->owner = this;
    const int rc = uv_poll_init(loop_.Raw(), &listener->poll, fd);
    listener->poll.data = listener;
    if (rc != 0) {
        close(fd);
        delete listener;
        return rc;
    }
    uv_poll_start(&listener->poll, UV_READABLE, ElementCallbacks::OnListenerPoll);
    listener_ = listener;
    connection_cap_ = std::min(requested_cap_, CapForDescriptors(descriptors));
    return 0;
}

std::size_t SocketControl::CapForDescriptors(std::uint64_t limit) const {
    // What is open now, connections of an earlier start aside, stays open; of the rest, the work
    // of answering and the program keep their share, and each connection may hold two.
    const rlim_t open_now = CountOpenDescriptors();
    const rlim_t others = open_now > open_connections_ ? open_now - open_connections_ : 0;
    const rlim_t free = limit > others ? limit - others : 0;
    const rlim_t kept = kDescriptorsForWork + std::min(kDescriptorsForProgram, free / 4);
    const rlim_t cap = free > kept ? (free - kept) / kDescriptorsPerConnection : 0;
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::min<rlim_t>(cap, kMaxIndex)));
}

bool SocketControl::HasFreeDescriptors(int count) {
    if (spare_fd_ < 0) spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (spare_fd_ < 0) return false;
    std::array<int, 8> taken{};
    const int wanted = std::clamp(count, 0, static_cast<int>(taken.size()));
    int got = 0;
    while (got < wanted) {
        const int fd = fcntl(spare_fd_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) break;
        taken[static_cast<std::size_t>(got++)] = fd;
    }
    for (int i = 0; i < got; ++i) close(taken[static_cast<std::size_t>(i)]);
    return got == wanted;
}

void SocketControl::OnListenerReadable() { AcceptPending(); }

void SocketControl::AcceptPending() {
    for (int attempt = 0; attempt < kAcceptBudget && listener_ != nullptr; ++attempt) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener_->fd, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && spare_fd_ >= 0) {
                // Out of descriptors: take the connection with the spare one and close it, so it
                // does not stay pending and wake the loop forever.
                close(spare_fd_);
                const int refused = accept(listener_->fd, nullptr, nullptr);
                if (refused >= 0) {
                    close(refused);
                    ++refused_for_descriptors_;
                }
                spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
                continue;
            }
            return;
        }
        if (open_connections_ >= connection_cap_) {
            close(fd);
            ++refused_for_descriptors_;
            continue;
        }
        std::string address = DottedAddress(peer);
        if (peer_address_rewrite_) address = peer_address_rewrite_(address);
        pending_ = Pending{fd, next_request_id_++, std::move(address)};
        ++open_connections_;
        accepted_ = nullptr;
        try {
            events_.ConnectionRequest(0, pending_.id);
        } catch (const std::bad_alloc&) {
            if (accepted_ != nullptr) AbortConnection(*accepted_);
            accepted_ = nullptr;
        }
        if (pending_.fd >= 0) {
            close(pending_.fd);
            --open_connections_;
        }
        pending_ = Pending{};
        // A client close by usually sends its request together with the connection: reading it
        // now saves a pass of the loop for every request.
        if (Element* element = accepted_;
            element != nullptr && !element->unloaded && element->phase == Element::Phase::kOpen) {
            accepted_ = nullptr;
            try {
                ReadIncoming(*element);
            } catch (const std::bad_alloc&) {
                AbortConnection(*element);
            }
        }
    }
}

bool SocketControl::Accept(std::int16_t index, RequestId request_id) {
    Element* element = Find(index);
    if (element == nullptr || element->ever_accepted || pending_.fd < 0 ||
        pending_.id != request_id) {
        return false;
    }
    if (connections_poll_ == nullptr) return false;
    element->ever_accepted = true;
    element->fd = pending_.fd;
    element->peer_ip = pending_.address;
    element->phase = Element::Phase::kOpen;
    element->reading = true;
    pending_.fd = -1;
    // The connection joins the epoll set at the end of the pass, unless its request has been read
    // and answered by then.
    element->polling_deferred = true;
    to_poll_.push_back(element);
    WakeAtEndOfPass();
    accepted_ = element;
    return true;
}

std::string SocketControl::RemoteHostIP(std::int16_t index) const {
    if (index == 0) return pending_.fd >= 0 ? pending_.address : std::string();
    const Element* element = Find(index);
    return element != nullptr ? element->peer_ip : std::string();
}

std::string SocketControl::LocalIP() {
    const unsigned long long now = loop_.Now();
    if (!local_ip_.empty() && now - local_ip_time_ < kLocalIpRefreshMs) return local_ip_;
    std::string found = "127.0.0.1";
    uv_interface_address_t* addresses = nullptr;
    int count = 0;
    if (uv_interface_addresses(&addresses, &count) == 0) {
        for (int i = 0; i < count; ++i) {
            if (addresses[i].is_internal || addresses[i].address.address4.sin_family != AF_INET) {
                continue;
            }
            std::string dotted = DottedAddress(addresses[i].address.address4);
            if (!dotted.empty()) {
                found = std::move(dotted);
                break;
            }
        }
        uv_free_interface_addresses(addresses, count);
    }
    local_ip_ = std::move(found);
    local_ip_time_ = now;
    return local_ip_;
}

bool SocketControl::GetData(std::int16_t index, std::string& data) {
    Element* element = Find(index);
    if (element == nullptr) return false;
    data.swap(element->received);
    element->received.clear();
    return true;
}

bool SocketControl::SendData(std::int16_t index, std::string data) {
    Element* element = Find(index);
    if (element == nullptr || element->phase != Element::Phase::kOpen || element->close_requested) {
        return false;
    }
    element->outgoing.push_back(Element::Outgoing{std::move(data)});
    QueueForFlush(*element);
    return true;
}

bool SocketControl::SendFile(std::int16_t index, int fd, off_t length) {
    Element* element = Find(index);
    if (element == nullptr || element->phase != Element::Phase::kOpen || element->close_requested) {
        close(fd);
        return false;
    }
    Element::Outgoing item;
    item.file_fd = fd;
    item.file_end = length;
    element->outgoing.push_back(std::move(item));
    QueueForFlush(*element);
    return true;
}

bool SocketControl::SendPieces(std::int16_t index, std::unique_ptr<PieceSource> source) {
    Element* element = Find(index);
    if (element == nullptr || element->phase != Element::Phase::kOpen || element->close_requested ||
        source == nullptr) {
        return false;
    }
    Element::Outgoing item;
    item.source = std::move(source);
    element->outgoing.push_back(std::move(item));
    QueueForFlush(*element);
    return true;
}

void SocketControl::QueueForFlush(Element& element) {
    element.timer_use = Element::TimerUse::kStall;
    uv_timer_start(&element.timer, ElementCallbacks::OnTimer, limits_.send_stall_ms, 0);
    if (element.queued_for_flush || element.awaiting_writable) return;
    // Everything handed over during this pass goes out in one write at its end, and most answers
    // fit the socket at once, so the connection's polling need not change to send them.
    element.queued_for_flush = true;
    to_flush_.push_back(&element);
    WakeAtEndOfPass();
}

void SocketControl::WakeAtEndOfPass() {
    uv_check_start(flush_check_, ElementCallbacks::OnPassEnd);
    uv_idle_start(flush_idle_, [](uv_idle_t*) {});
}

void SocketControl::FinishPass() {
    // What the pass's answers report could not be stored when this fails, so none of them goes.
    bool answers_failed = false;
    if (!to_flush_.empty()) {
        try {
            events_.AnswersDue();
        } catch (const std::bad_alloc&) {
            answers_failed = true;
        }
    }
    std::vector<Element*> queued;
    queued.swap(to_flush_);
    for (Element* element : queued) {
        element->queued_for_flush = false;
        if (element->unloaded || element->phase != Element::Phase::kOpen) continue;
        if (answers_failed) {
            AbortConnection(*element);
            continue;
        }
        try {
            FlushOutgoing(*element);
        } catch (const std::bad_alloc&) {
            AbortConnection(*element);
        }
    }
    ReportClosedAtOnce();
    std::vector<Element*> deferred;
    deferred.swap(to_poll_);
    for (Element* element : deferred) {
        element->polling_deferred = false;
        if (!element->unloaded) UpdatePolling(*element);
    }
    // Work handed over while this ran is left to the next pass, which must then not wait.
    if (to_flush_.empty() && closed_unreported_.empty() && to_poll_.empty()) {
        uv_check_stop(flush_check_);
        uv_idle_stop(flush_idle_);
    }
}

void SocketControl::ReportClosedAtOnce() {
    // Each report may unload elements, which takes them out of the list.
    while (!closed_unreported_.empty()) {
        Element* element = closed_unreported_.front();
        closed_unreported_.erase(closed_unreported_.begin());
        element->closed_unreported = false;
        if (!element->unloaded) events_.Closed(element->index);
    }
}

void SocketControl::Close(std::int16_t index) {
    if (index == 0) {
        if (listener_ == nullptr) return;
        uv_poll_stop(&listener_->poll);
        close(listener_->fd);
        uv_close(reinterpret_cast<uv_handle_t*>(&listener_->poll),
                 ElementCallbacks::OnListenerClosed);
        listener_ = nullptr;
        return;
    }
    Element* element = Find(index);
    if (element == nullptr || element->phase != Element::Phase::kOpen) return;
    if (!element->outgoing.empty()) {
        element->close_requested = true;
        return;
    }
    BeginShutdown(*element);
}

void SocketControl::SetTimeout(std::int16_t index, unsigned long long milliseconds) {
    Element* element = Find(index);
    if (element == nullptr || element->phase != Element::Phase::kOpen ||
        !element->outgoing.empty()) {
        return;
    }
    element->timer_use = Element::TimerUse::kOwner;
    uv_timer_start(&element->timer, ElementCallbacks::OnTimer, milliseconds, 0);
}

void SocketControl::UpdatePolling(Element& element) {
    if (element.polling_deferred) return;
    std::uint32_t wanted = 0;
    if (element.phase == Element::Phase::kOpen) {
        if (element.reading) wanted |= EPOLLIN;
        if (element.awaiting_writable && !element.outgoing.empty()) wanted |= EPOLLOUT;
    } else if (element.phase == Element::Phase::kClosing) {
        wanted = EPOLLIN;
    }
    if (wanted == element.polled_events || element.fd < 0) return;
    // A descriptor with no events wanted leaves the set: in it, a hang-up would be reported
    // again and again.
    epoll_event event{};
    event.events = wanted;
    event.data.ptr = &element;
    const int operation = wanted == 0                  ? EPOLL_CTL_DEL
                          : element.polled_events == 0 ? EPOLL_CTL_ADD
                                                       : EPOLL_CTL_MOD;
    epoll_ctl(connections_fd_, operation, element.fd, &event);
    element.polled_events = wanted;
}

void SocketControl::DispatchConnections() {
    std::array<epoll_event, 128> ready{};
    const int count = epoll_wait(connections_fd_, ready.data(), ready.size(), 0);
    for (int i = 0; i < count; ++i) {
        // An element closed by an earlier event of this batch stays allocated until its handles
        // close later in the pass, so its state can still be asked.
        auto* element = static_cast<Element*>(ready[i].data.ptr);
        if (element->unloaded || element->fd < 0) continue;
        // A failed allocation ends the connection it served, never the program.
        try {
            OnElementEvents(*element, ready[i].events);
        } catch (const std::bad_alloc&) {
            AbortConnection(*element);
        }
    }
}

void SocketControl::OnElementEvents(Element& element, std::uint32_t events) {
    if (element.phase == Element::Phase::kClosing) {
        DrainWhileClosing(element);
        return;
    }
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0 && element.awaiting_writable) {
        FlushOutgoing(element);
        if (element.unloaded || element.phase != Element::Phase::kOpen) return;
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
        const ssize_t got = read(element.fd, buffer.data(), buffer.size());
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
    }
    const std::int16_t index = element.index;
    if (arrived > 0) {
        events_.DataArrival(index, arrived);
        if (element.unloaded || element.phase != Element::Phase::kOpen) return;
    }
    if (finished) events_.PeerFinished(index);
}

void SocketControl::FlushOutgoing(Element& element) {
    bool progressed = false;
    while (!element.outgoing.empty()) {
        Element::Outgoing& front = element.outgoing.front();
        if (front.IsSource() && front.offset == front.data.size()) {
            const PieceSource::Step step = Refill(front);
            if (step == PieceSource::Step::kEnd) element.outgoing.pop_front();
            if (step == PieceSource::Step::kFailed) {
                // Part of the answer may be out: the reset tells the client it is not whole.
                AbortConnection(element);
                return;
            }
            continue;
        }
        ssize_t sent = 0;
        if (front.IsFile()) {
            const off_t left = front.file_end - front.file_offset;
            if (left <= 0) {
                close(front.file_fd);
                element.outgoing.pop_front();
                continue;
            }
            const auto wanted = static_cast<std::size_t>(std::min<off_t>(left, kFileChunk));
            sent = sendfile(element.fd, front.file_fd, &front.file_offset, wanted);
            if (sent == 0) {
                // The file became shorter than it was when the send was queued.
                front.file_end = front.file_offset;
                continue;
            }
            // A short send filled the socket: the call that would only say so is saved.
            if (sent > 0 && static_cast<std::size_t>(sent) < wanted) {
                progressed = true;
                break;
            }
        } else {
            // Consecutive texts go out in one call, so the pieces of one answer share segments.
            std::array<iovec, kMaxIovecs> vectors{};
            int count = 0;
            for (auto it = element.outgoing.begin();
                 it != element.outgoing.end() && !it->IsFile() && count < kMaxIovecs; ++it) {
                // The next piece of a source is taken once the ones before it are out.
                if (it->IsSource() && it->offset == it->data.size()) break;
                vectors[count].iov_base = it->data.data() + it->offset;
                vectors[count].iov_len = it->data.size() - it->offset;
                ++count;
                // What follows a source waits for the rest of its pieces.
                if (it->IsSource()) break;
            }
            msghdr message{};
            message.msg_iov = vectors.data();
            message.msg_iovlen = static_cast<std::size_t>(count);
            // The last piece of an answer is held back for a moment, so that the close that
            // usually follows sends it and the end of the connection in one segment.
            sent = sendmsg(element.fd, &message, MSG_NOSIGNAL | MSG_MORE);
            if (sent > 0) {
                auto left = static_cast<std::size_t>(sent);
                while (left > 0) {
                    Element::Outgoing& item = element.outgoing.front();
                    const std::size_t rest = item.data.size() - item.offset;
                    if (left < rest) {
                        item.offset += left;
                        break;
                    }
                    left -= rest;
                    if (item.IsSource()) {
                        item.offset = item.data.size();
                        break;
                    }
                    element.outgoing.pop_front();
                }
                // An empty text still counts as handed over.
                while (!element.outgoing.empty() && element.outgoing.front().IsSentText()) {
                    element.outgoing.pop_front();
                }
            } else if (sent == 0 || count == 0) {
                while (!element.outgoing.empty() && element.outgoing.front().IsSentText()) {
                    element.outgoing.pop_front();
                }
                continue;
            }
        }
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            FinishClose(element, true);
            return;
        }
        progressed = true;
    }
    if (!element.outgoing.empty()) {
        if (progressed) {
            uv_timer_start(&element.timer, ElementCallbacks::OnTimer, limits_.send_stall_ms, 0);
        }
        if (!element.awaiting_writable) {
            // The rest goes out as the socket drains; small pieces of it must not wait for the
            // acknowledgement of earlier ones.
            const int on = 1;
            setsockopt(element.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        element.awaiting_writable = true;
        UpdatePolling(element);
        return;
    }
    uv_timer_stop(&element.timer);
    element.timer_use = Element::TimerUse::kNone;
    element.awaiting_writable = false;
    UpdatePolling(element);
    if (element.close_requested) {
        BeginShutdown(element);
        return;
    }
    events_.SendComplete(element.index);
    if (!element.unloaded && element.phase == Element::Phase::kOpen && element.fd >= 0) {
        // The connection stays open: what was held back goes out now.
        const int on = 1;
        setsockopt(element.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

bool SocketControl::CloseAtOnce(Element& element) {
    // Only a client that has finished sending can send nothing more: for it, closing now ends the
    // answer as a graceful shutdown would. Bytes that reach a closed socket make the system answer
    // with a reset, which destroys whatever of the answer the client has not read yet, so every
    // other connection is shut down and drained instead.
    int waiting = 0;
    if (!element.peer_finished || !element.received.empty() ||
        ioctl(element.fd, FIONREAD, &waiting) != 0 || waiting != 0) {
        return false;
    }
    FinishClose(element, false);
    element.closed_unreported = true;
    closed_unreported_.push_back(&element);
    WakeAtEndOfPass();
    return true;
}

void SocketControl::BeginShutdown(Element& element) {
    element.close_requested = false;
    if (CloseAtOnce(element)) return;
    // When the client has already finished sending, the socket reads as ended at once and the
    // close completes on the next pass; `Closed` is never raised from inside an operation.
    shutdown(element.fd, SHUT_WR);
    element.phase = Element::Phase::kClosing;
    element.unacknowledged = -1;
    element.timer_use = Element::TimerUse::kLinger;
    uv_timer_start(&element.timer, ElementCallbacks::OnTimer, limits_.close_linger_ms, 0);
    UpdatePolling(element);
}

bool SocketControl::DiscardReceived(Element& element) {
    std::array<char, kReadChunk> buffer;
    for (std::size_t drained = 0; drained < kReadBudget;) {
        const ssize_t got = read(element.fd, buffer.data(), buffer.size());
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

void SocketControl::DrainWhileClosing(Element& element) {
    if (!DiscardReceived(element)) FinishClose(element, true);
}

void SocketControl::OnLingerTimeout(Element& element) {
    if (!DiscardReceived(element)) {
        FinishClose(element, true);
        return;
    }
    // A client still taking in the answer keeps it for another bound, so a slow reader of a large
    // answer is not cut off; one that has stopped reading, or has read it all, is let go.
    int unacknowledged = 0;
    if (ioctl(element.fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
        (element.unacknowledged < 0 || unacknowledged < element.unacknowledged)) {
        element.unacknowledged = unacknowledged;
        element.timer_use = Element::TimerUse::kLinger;
        uv_timer_start(&element.timer, ElementCallbacks::OnTimer, limits_.close_linger_ms, 0);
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
    if (element.fd >= 0) {
        const linger abortive{1, 0};
        setsockopt(element.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    FinishClose(element, true);
}

void SocketControl::FinishClose(Element& element, bool notify) {
    if (element.fd < 0) return;
    // Closing the descriptor takes it out of the epoll set as well.
    element.polled_events = 0;
    uv_timer_stop(&element.timer);
    element.timer_use = Element::TimerUse::kNone;
    close(element.fd);
    element.fd = -1;
    for (const auto& item : element.outgoing) {
        if (item.IsFile()) close(item.file_fd);
    }
    element.outgoing.clear();
    element.received.clear();
    element.received.shrink_to_fit();
    element.reading = false;
    element.peer_finished = false;
    element.close_requested = false;
    element.awaiting_writable = false;
    element.phase = Element::Phase::kClosed;
    --open_connections_;
    if (notify) events_.Closed(element.index);
}

}  // namespace qv
