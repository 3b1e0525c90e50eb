// The request cycle of each connection.
#include "server/request_cycle.h"

#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "objects/guestbook_entry.h"
#include "objects/guestbook_page.h"
#include "objects/hit_counter.h"
#include "server/html_data.h"
#include "server/page_rule.h"
#include "server/piece_source.h"
#include "server/request_line.h"
#include "support/cp1252.h"
#include "support/page_path.h"
#include "support/text.h"

namespace qv {
namespace {

constexpr std::string_view kBlockedAddress = "192.168.0.5";
constexpr std::string_view kCrLf = "\r\n";
// Left as the page name after a not-found answer.
constexpr std::string_view kNotFoundMarker = "/a";
// Descriptors an answer that touches the stores may need at once: the page or the guestbook store
// it streams, a store it reads or appends to, and the counter store written at the end of the pass.
constexpr int kDescriptorsPerAnswer = 3;

// Whether the request still has its cycle, or was dropped and no longer exists.
enum class Outcome { kKept, kDropped };

// The element index for a new connection: the one the request count names while it is free,
// else the next free one, so a run of the server never runs out of indexes.
std::optional<std::int16_t> ChooseElementIndex(Server& server) {
    const std::int32_t counted = server.state.ConnectionIndex;
    if (counted >= 1 && counted <= SocketControl::kMaxIndex &&
        !server.sckWS.IsLoaded(static_cast<std::int16_t>(counted))) {
        return static_cast<std::int16_t>(counted);
    }
    std::int16_t candidate = server.free_index_hint;
    for (int tries = 0; tries < SocketControl::kMaxIndex; ++tries) {
        const std::int16_t next = candidate == SocketControl::kMaxIndex
                                      ? std::int16_t{1}
                                      : static_cast<std::int16_t>(candidate + 1);
        if (!server.sckWS.IsLoaded(candidate)) {
            server.free_index_hint = next;
            return candidate;
        }
        candidate = next;
    }
    return std::nullopt;
}

// Ends a request that found no descriptor for its work: its connection is reset without an answer,
// so the client never takes a part for the whole, and the loss is counted.
Outcome DropForWantOfDescriptors(Server& server, std::int16_t index, ClientRequest& request) {
    ++server.unanswered_for_descriptors;
    EndCycle(server, request);
    server.requests.erase(index);
    server.sckWS.Abort(index);
    return Outcome::kDropped;
}

void SendNotFound(Server& server, std::int16_t index, ClientRequest& request) {
    if (request.RequestedPage == server.state.DefaultPage) {
        server.sckWS.SendData(index, std::string(kDefaultPageNotice).append(kCrLf));
    }
    request.RequestedPage = kNotFoundMarker;
    server.sckWS.SendData(index, server.state.NotFoundPage + std::string(kCrLf));
}

// Sends the page the normalised page name names, or the not-found answer.
Outcome SendPage(Server& server, std::int16_t index, ClientRequest& request) {
    ServedFile file;
    if (PassesPageNameRule(request.RequestedPage)) {
        const auto is_private = [&server](dev_t device, ino_t inode) {
            return server.protected_files.Contains(device, inode, server.application_directory,
                                                   server.loop.Now());
        };
        file = server.server_directory.Open(server.state.ServerRoot,
                                            PageNameToHostPath(request.RequestedPage), is_private);
    }
    switch (file.kind) {
        case ServedFile::Kind::kMissing:
            SendNotFound(server, index, request);
            return Outcome::kKept;
        case ServedFile::Kind::kUnreadable:
            server.sckWS.SendData(index, std::string(kCrLf));
            return Outcome::kKept;
        case ServedFile::Kind::kNoDescriptor:
            return DropForWantOfDescriptors(server, index, request);
        case ServedFile::Kind::kPage: {
            std::string text = std::move(file.content);
            // The counter is filled in before the address, and only in pages read whole.
            if (IsOn(server.options.Counter)) {
                text = server.hit_counter.Apply(std::move(text), server.application_directory);
            }
            text = ReplaceNoCase(std::move(text), "$ip", server.sckWS.LocalIP());
            // The line end goes as a piece of its own, so a large page is not copied to grow by
            // two bytes; both pieces leave in one write.
            server.sckWS.SendData(index, std::move(text));
            server.sckWS.SendData(index, std::string(kCrLf));
            return Outcome::kKept;
        }
        case ServedFile::Kind::kBinary:
            // Sent exactly as stored: no placeholder is filled and no line end follows.
            server.sckWS.SendData(index, std::move(file.content));
            return Outcome::kKept;
        case ServedFile::Kind::kLarge:
            server.sckWS.SendFile(index, file.fd, file.size);
            return Outcome::kKept;
    }
    return Outcome::kKept;
}

// Hands the pieces of a guestbook page to the connection as it drains.
class GuestbookPieces : public PieceSource {
  public:
    explicit GuestbookPieces(std::unique_ptr<GuestbookPageStream> stream)
        : stream_(std::move(stream)) {}
    Step Next(std::string& piece) override {
        switch (stream_->Next(piece)) {
            case GuestbookPageStream::Step::kPiece:
                return Step::kPiece;
            case GuestbookPageStream::Step::kEnd:
                return Step::kEnd;
            case GuestbookPageStream::Step::kFailed:
                break;
        }
        return Step::kFailed;
    }

  private:
    std::unique_ptr<GuestbookPageStream> stream_;
};

// With the guestbook on, a submission stores its entry and both it and a request for the page
// are answered with the generated guestbook page. Returns nothing when the request is not the
// guestbook's.
std::optional<Outcome> AnswerFromGuestbook(Server& server, std::int16_t index,
                                           ClientRequest& request) {
    if (!IsOn(server.options.Guestbook)) return std::nullopt;
    if (UpperCase1252(request.RequestedPage) == "GUESTBOOK.CGI") {
        AddGuestbookEntry(request.RequestText, request.RequestedPage, server.application_directory);
    }
    if (UpperCase1252(request.RequestedPage) != "GUESTBOOK.HTML") return std::nullopt;
    // A page up to the size of a page read whole is built whole and handed over in one piece; a
    // larger one goes out in pieces, so no connection holds a whole large store.
    GuestbookPage page = ComposeGuestbookPage(
        server.state.GuestbookHeader, server.state.GuestbookFooter, server.application_directory,
        server.sckWS.LocalIP(), static_cast<std::size_t>(kMaxPageSize));
    switch (page.kind) {
        case GuestbookPage::Kind::kWhole:
            server.sckWS.SendData(index, std::move(page.text));
            break;
        case GuestbookPage::Kind::kStream:
            server.sckWS.SendPieces(index,
                                    std::make_unique<GuestbookPieces>(std::move(page.stream)));
            break;
        case GuestbookPage::Kind::kNoDescriptor:
            return DropForWantOfDescriptors(server, index, request);
    }
    return Outcome::kKept;
}

// The cycle from the moment its request line has been read to its end.
Outcome AnswerRequest(Server& server, std::int16_t index, ClientRequest& request) {
    // The list reaches a window and a terminal, where a raw control byte could end the line or
    // start a sequence.
    server.display.AddListLine("Requested: " +
                               EscapeControlBytes(request.RequestedPage, ControlBytes::kAll1252));
    // A store that cannot be opened for want of a descriptor would lose a log line, a count or an
    // entry without a word, so such a request is not answered at all.
    const bool uses_stores = IsOn(server.options.Logging) || IsOn(server.options.Counter) ||
                             IsOn(server.options.Guestbook);
    if (uses_stores && !server.sckWS.HasFreeDescriptors(kDescriptorsPerAnswer)) {
        return DropForWantOfDescriptors(server, index, request);
    }
    if (IsOn(server.options.Logging)) {
        server.access_log.WriteAccessLog(server.application_directory,
                                         server.sckWS.RemoteHostIP(index), request.RequestText,
                                         request.RequestedPage);
    }
    if (request.RequestedPage == "/") {
        request.RequestedPage = server.state.DefaultPage;
    } else {
        request.RequestedPage.erase(0, 1);
    }
    const std::optional<Outcome> guestbook = AnswerFromGuestbook(server, index, request);
    const Outcome outcome = guestbook ? *guestbook : SendPage(server, index, request);
    if (outcome == Outcome::kDropped) return outcome;
    EndCycle(server, request);
    return Outcome::kKept;
}

// Runs the request-line reader on the gathered request; answers when it names a target.
Outcome TakeRequest(Server& server, std::int16_t index, ClientRequest& request) {
    request.RequestText = request.gatherer.Take();
    ReadRequestLine(request.RequestText, request.RequestedPage);
    if (request.RequestedPage.empty()) return Outcome::kKept;
    return AnswerRequest(server, index, request);
}

ClientRequest* WaitingRequest(Server& server, std::int16_t index) {
    const auto found = server.requests.find(index);
    if (found == server.requests.end() || !found->second.in_cycle) return nullptr;
    return &found->second;
}

// Drops a connection that asks for more than the limits allow, without an answer.
void DropConnection(Server& server, std::int16_t index, ClientRequest& request) {
    EndCycle(server, request);
    server.requests.erase(index);
    server.sckWS.Unload(index);
}

}  // namespace

void EndCycle(Server& server, ClientRequest& request) {
    if (!request.in_cycle) return;
    request.in_cycle = false;
    if (request.run == server.run) --server.state.ActiveRequests;
}

void OnConnectionRequest(Server& server, std::int16_t index, RequestId request_id) {
    if (index != 0) return;
    if (IsOn(server.options.TempOffline)) return;
    if (server.sckWS.RemoteHostIP(0) == kBlockedAddress) return;

    ServerState& state = server.state;
    // The count stops at its maximum instead of overflowing.
    if (state.ConnectionIndex < std::numeric_limits<std::int32_t>::max()) ++state.ConnectionIndex;
    ++state.ActiveRequests;
    if (state.ActiveRequests >= state.MaxActiveRequests) {
        --state.ActiveRequests;
        return;
    }
    const std::optional<std::int16_t> element = ChooseElementIndex(server);
    if (!element || !server.sckWS.Load(*element)) {
        --state.ActiveRequests;
        return;
    }
    server.sckWS.SetLocalPort(*element, 0);
    if (!server.sckWS.Accept(*element, request_id)) {
        server.sckWS.Unload(*element);
        --state.ActiveRequests;
        return;
    }
    const std::string address = server.sckWS.RemoteHostIP(*element);
    if (!address.empty()) server.display.AddListLine(address + " Connected");

    ClientRequest& request = server.requests[*element];
    request = ClientRequest();
    request.gatherer =
        RequestGatherer{server.seams.gather_limits, GuestbookSubmissionsOnly(server.options)};
    request.in_cycle = true;
    request.run = server.run;
    server.sckWS.SetTimeout(*element, server.seams.request_timeout_ms);
}

void OnDataArrival(Server& server, std::int16_t index, std::size_t) {
    std::string data;
    if (!server.sckWS.GetData(index, data)) return;
    // Data after the request, once the answer is on its way, is discarded.
    ClientRequest* request = WaitingRequest(server, index);
    if (request == nullptr) return;
    switch (request->gatherer.Add(data)) {
        case GatherState::kIncomplete:
            return;
        case GatherState::kOverCap:
            DropConnection(server, index, *request);
            return;
        case GatherState::kComplete:
            TakeRequest(server, index, *request);
            return;
    }
}

void OnPeerFinished(Server& server, std::int16_t index) {
    ClientRequest* request = WaitingRequest(server, index);
    if (request == nullptr) return;
    if (request->gatherer.Finish() == GatherState::kComplete &&
        TakeRequest(server, index, *request) == Outcome::kDropped) {
        return;
    }
    // Nothing more can arrive: a request that named no target is not answered.
    if (request->in_cycle) {
        EndCycle(server, *request);
        server.sckWS.Close(index);
    }
}

void OnSendComplete(Server& server, std::int16_t index) {
    const auto found = server.requests.find(index);
    if (found == server.requests.end() || found->second.RequestedPage.empty()) return;
    found->second.RequestedPage.clear();
    server.sckWS.Close(index);
}

void OnConnectionClosed(Server& server, std::int16_t index) {
    const auto found = server.requests.find(index);
    if (found != server.requests.end()) {
        EndCycle(server, found->second);
        server.requests.erase(found);
    }
    server.sckWS.Unload(index);
}

void OnRequestTimedOut(Server& server, std::int16_t index) {
    ClientRequest* request = WaitingRequest(server, index);
    if (request == nullptr) return;
    EndCycle(server, *request);
    server.sckWS.Close(index);
}

}  // namespace qv
