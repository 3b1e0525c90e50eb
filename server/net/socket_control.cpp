// The control array's registry, its operations and the work of each loop pass. The connections
// sit on one epoll set of their own that a single libuv poll handle watches.
#include "server/net/socket_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <uv.h>

#include <algorithm>
#include <array>
#include <new>

#include "server/net/socket_element.h"

namespace qv {
namespace {

std::string DottedAddress(const sockaddr_in& address) {
    std::array<char, INET_ADDRSTRLEN> text{};
    if (inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size()) == nullptr) return {};
    return text.data();
}

}  // namespace

void ElementCallbacks::OnConnectionsPoll(uv_poll_t* handle, int status, int) {
    if (status == 0) static_cast<SocketControl*>(handle->data)->DispatchConnections();
}

void ElementCallbacks::OnTimer(uv_timer_t* handle) {
    auto* element = static_cast<SocketControl::Element*>(handle->data);
    element->owner->OnElementTimer(*element);
}

void ElementCallbacks::OnTimerClosed(uv_handle_t* handle) {
    delete static_cast<SocketControl::Element*>(handle->data);
}

void ElementCallbacks::OnPassEnd(uv_check_t* handle) {
    static_cast<SocketControl*>(handle->data)->FinishPass();
}

SocketControl::SocketControl(EventLoop& loop, SocketEvents& events, SocketLimits limits)
    : loop_(loop),
      events_(events),
      limits_(limits),
      elements_(kMaxIndex + 1, nullptr),
      listener_(loop, [this] {
          listener_.AcceptBatch(
              open_connections_,
              [this](UniqueFd socket, const sockaddr_in& peer) {
                  AdmitConnection(std::move(socket), peer);
              },
              [this] { events_.ConnectionsArriving(); });
      }) {
    // Without the epoll set or its handle no connection can be accepted; `Accept` then fails.
    connections_fd_ = UniqueFd(epoll_create1(EPOLL_CLOEXEC));
    if (connections_fd_) {
        auto* poll = new uv_poll_t{};
        if (uv_poll_init(loop_.Raw(), poll, connections_fd_.Get()) != 0) {
            delete poll;
        } else {
            poll->data = this;
            connections_poll_ = poll;
            if (uv_poll_start(poll, UV_READABLE, ElementCallbacks::OnConnectionsPoll) != 0) {
                uv_close(reinterpret_cast<uv_handle_t*>(poll),
                         [](uv_handle_t* handle) { delete reinterpret_cast<uv_poll_t*>(handle); });
                connections_poll_ = nullptr;
            }
        }
    }
    // Initialising a check or idle handle only fills it in; it cannot fail.
    pass_check_ = new uv_check_t{};
    static_cast<void>(uv_check_init(loop_.Raw(), pass_check_));
    pass_check_->data = this;
    pass_idle_ = new uv_idle_t{};
    static_cast<void>(uv_idle_init(loop_.Raw(), pass_idle_));
}

SocketControl::~SocketControl() {
    for (std::int16_t index : LoadedIndexes()) Unload(index);
    Close(0);
    uv_close(reinterpret_cast<uv_handle_t*>(pass_check_),
             [](uv_handle_t* handle) { delete reinterpret_cast<uv_check_t*>(handle); });
    uv_close(reinterpret_cast<uv_handle_t*>(pass_idle_),
             [](uv_handle_t* handle) { delete reinterpret_cast<uv_idle_t*>(handle); });
    if (connections_poll_ != nullptr) {
        uv_close(reinterpret_cast<uv_handle_t*>(connections_poll_),
                 [](uv_handle_t* handle) { delete reinterpret_cast<uv_poll_t*>(handle); });
    }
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
    // Initialising a timer only fills it in; it cannot fail.
    static_cast<void>(uv_timer_init(loop_.Raw(), &element->timer));
    element->timer.data = element;
    elements_[static_cast<std::size_t>(index)] = element;
    return true;
}

bool SocketControl::Unload(std::int16_t index) {
    Element* element = Find(index);
    if (element == nullptr) return false;
    FinishClose(*element, false);
    element->unloaded = true;
    // A pass that is doing its work may already have taken the element out of the list.
    if (element->pass_work != 0) {
        const auto listed = std::find(pass_work_.begin(), pass_work_.end(), element);
        if (listed != pass_work_.end()) *listed = nullptr;
        element->pass_work = 0;
    }
    elements_[static_cast<std::size_t>(index)] = nullptr;
    uv_close(reinterpret_cast<uv_handle_t*>(&element->timer), ElementCallbacks::OnTimerClosed);
    return true;
}

bool SocketControl::Abort(std::int16_t index) {
    Element* element = Find(index);
    if (element == nullptr) return false;
    if (element->fd) SetAbortiveClose(element->fd.Get());
    return Unload(index);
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
    const int rc =
        listener_.Listen(listen_address_, local_port_, requested_cap_, open_connections_);
    if (rc == 0) local_port_ = listener_.Port();
    // The socket layer's negative errno leaves it only as an error code.
    listen_failure_ = rc == 0 ? std::error_code() : std::error_code(-rc, std::generic_category());
    return rc;
}

bool SocketControl::HasFreeDescriptors(int count) {
    // The stores of a pass's answers are opened one after another at its end, so room found once
    // holds for the rest of the pass, until a file or a source is queued. The connections admitted
    // meanwhile are within the cap, which leaves each of them its own descriptors.
    if (count <= free_descriptors_seen_) return true;
    const bool free = listener_.HasFreeDescriptors(count);
    free_descriptors_seen_ = free ? count : 0;
    return free;
}

void SocketControl::AdmitConnection(UniqueFd socket, const sockaddr_in& peer) {
    std::string address = DottedAddress(peer);
    if (peer_address_rewrite_) address = peer_address_rewrite_(address);
    pending_ = Pending{std::move(socket), next_request_id_++, std::move(address)};
    ++open_connections_;
    accepted_ = nullptr;
    try {
        events_.ConnectionRequest(0, pending_.id);
    } catch (const std::bad_alloc&) {
        if (accepted_ != nullptr) AbortConnection(*accepted_);
        accepted_ = nullptr;
    }
    // A connection the handler did not accept closes here, with the pending slot.
    if (pending_.fd) --open_connections_;
    pending_ = Pending{};
    // A client close by usually sends its request together with the connection: reading it now
    // saves a pass of the loop for every request.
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

bool SocketControl::Accept(std::int16_t index, RequestId request_id) {
    Element* element = Find(index);
    if (element == nullptr || element->ever_accepted || !pending_.fd || pending_.id != request_id) {
        return false;
    }
    if (connections_poll_ == nullptr) return false;
    element->ever_accepted = true;
    element->fd = std::move(pending_.fd);
    element->peer_ip = pending_.address;
    element->phase = Element::Phase::kOpen;
    element->reading = true;
    // The connection joins the epoll set at the end of the pass, unless its request has been read
    // and answered by then.
    AddPassWork(*element, kJoinPolling);
    accepted_ = element;
    return true;
}

std::string SocketControl::RemoteHostIP(std::int16_t index) const {
    if (index == 0) return pending_.fd ? pending_.address : std::string();
    const Element* element = Find(index);
    return element != nullptr ? element->peer_ip : std::string();
}

std::string SocketControl::LocalIP() { return local_address_.Get(loop_.Now()); }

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
    element->outgoing.AddText(std::move(data));
    AddPassWork(*element, kFlush);
    return true;
}

bool SocketControl::SendFile(std::int16_t index, UniqueFd file, off_t length, off_t offset) {
    free_descriptors_seen_ = 0;
    Element* element = Find(index);
    if (element == nullptr || element->phase != Element::Phase::kOpen || element->close_requested) {
        return false;
    }
    element->outgoing.AddFile(std::move(file), length, offset);
    AddPassWork(*element, kFlush);
    return true;
}

bool SocketControl::SendPieces(std::int16_t index, std::unique_ptr<PieceSource> source) {
    free_descriptors_seen_ = 0;
    Element* element = Find(index);
    if (element == nullptr || element->phase != Element::Phase::kOpen || element->close_requested ||
        source == nullptr) {
        return false;
    }
    element->outgoing.AddPieces(std::move(source));
    AddPassWork(*element, kFlush);
    return true;
}

void SocketControl::StartTimer(Element& element, unsigned long long milliseconds) {
    // Starting a timer fails only for one that is closing, which an element's timer is not while
    // the element is loaded.
    static_cast<void>(uv_timer_start(&element.timer, ElementCallbacks::OnTimer, milliseconds, 0));
}

void SocketControl::AddPassWork(Element& element, PassWork work) {
    if (work == kFlush) {
        element.timer_use = Element::TimerUse::kStall;
        StartTimer(element, limits_.send_stall_ms);
        // Everything handed over during this pass goes out in one write at its end, and most
        // answers fit the socket at once, so the connection's polling need not change to send
        // them. A connection waiting for its socket to drain is written when it does.
        if (element.awaiting_writable) return;
    }
    ListWork(element, work);
}

void SocketControl::ListWriteTurn(Element& element) { ListWork(element, kWriteTurn); }

void SocketControl::ListWork(Element& element, PassWork work) {
    if ((element.pass_work & kListed) == 0) pass_work_.push_back(&element);
    element.pass_work |= kListed | work;
    // Starting these handles cannot fail once they are initialised.
    static_cast<void>(uv_check_start(pass_check_, ElementCallbacks::OnPassEnd));
    static_cast<void>(uv_idle_start(pass_idle_, [](uv_idle_t*) {}));
}

void SocketControl::FinishPass() {
    free_descriptors_seen_ = 0;
    // The list as it stands now is this pass's work: an element listed for writing later in the
    // pass waits for the next one. Elements closed at once meanwhile are reported in this pass.
    const std::size_t listed = pass_work_.size();
    // What the pass's answers report could not be stored when this fails, so none of them goes.
    bool answers_failed = false;
    const bool any_answers =
        std::any_of(pass_work_.begin(), pass_work_.end(),
                    [](const Element* e) { return e != nullptr && (e->pass_work & kFlush) != 0; });
    if (any_answers) {
        try {
            events_.AnswersDue();
        } catch (const std::bad_alloc&) {
            answers_failed = true;
        }
    }
    const auto take = [this](std::size_t i, unsigned work) -> Element* {
        Element* element = pass_work_[i];
        if (element == nullptr || (element->pass_work & work) == 0) return nullptr;
        element->pass_work &= ~work;
        return element;
    };
    // Connections that send large files write in the order they are listed, one piece each, and
    // list themselves again behind the others for the next pass.
    for (std::size_t i = 0; i < listed; ++i) {
        Element* element = take(i, kFlush | kWriteTurn);
        if (element == nullptr || element->unloaded || element->phase != Element::Phase::kOpen) {
            continue;
        }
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
    for (std::size_t i = 0; i < pass_work_.size(); ++i) {
        if (Element* element = take(i, kJoinPolling); element != nullptr && !element->unloaded) {
            // A client that has read its answer has usually ended its side by now, while the
            // rest of the pass was written: its close completes here, without a turn through the
            // epoll set.
            if (element->phase == Element::Phase::kClosing && element->fd &&
                !DiscardReceived(*element)) {
                FinishClose(*element, false);
                AddPassWork(*element, kReportClosed);
                continue;
            }
            UpdatePolling(*element);
        }
    }
    // Each report may unload elements, which takes them out of the list.
    for (std::size_t i = 0; i < pass_work_.size(); ++i) {
        if (Element* element = take(i, kReportClosed); element != nullptr && !element->unloaded) {
            events_.Closed(element->index);
        }
    }
    // Work handed over while this ran is left to the next pass, which must then not wait.
    std::erase_if(pass_work_, [](Element* element) {
        if (element == nullptr) return true;
        if ((element->pass_work & ~static_cast<unsigned>(kListed)) != 0) return false;
        element->pass_work = 0;
        return true;
    });
    if (pass_work_.empty()) {
        static_cast<void>(uv_check_stop(pass_check_));
        static_cast<void>(uv_idle_stop(pass_idle_));
    }
}

void SocketControl::Close(std::int16_t index) {
    if (index == 0) {
        listener_.Stop();
        return;
    }
    Element* element = Find(index);
    if (element == nullptr || element->phase != Element::Phase::kOpen) return;
    if (!element->outgoing.Empty()) {
        element->close_requested = true;
        return;
    }
    BeginShutdown(*element);
}

void SocketControl::SetTimeout(std::int16_t index, unsigned long long milliseconds) {
    Element* element = Find(index);
    if (element == nullptr || element->phase != Element::Phase::kOpen ||
        !element->outgoing.Empty()) {
        return;
    }
    element->timer_use = Element::TimerUse::kOwner;
    StartTimer(*element, milliseconds);
}

}  // namespace qv
