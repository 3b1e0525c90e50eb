// The request cycle of each connection.
#include "server/request_cycle.h"

#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "objects/guestbook_entry.h"
#include "objects/guestbook_guard.h"
#include "objects/guestbook_page.h"
#include "objects/hit_counter.h"
#include "server/answer/html_data.h"
#include "server/gathering_rules.h"
#include "server/http/page_rule.h"
#include "server/http/request_line.h"
#include "server/server.h"
#include "support/cp1252.h"
#include "support/page_path.h"
#include "support/piece_source.h"
#include "support/text.h"

namespace qv {
namespace {

constexpr std::string_view kBlockedAddress = "192.168.0.5";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kHeldEntryNotice =
    "<p>Thank you. Your entry will appear after the owner has read it.</p>";
// Left as the page name after a not-found answer.
constexpr std::string_view kNotFoundMarker = "/a";
// Descriptors an answer that touches the stores may need at once: the page or the guestbook store
// it streams, a store it reads or appends to, and the counter store written at the end of the pass.
constexpr int kDescriptorsPerAnswer = 3;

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

}  // namespace

// The element index for a new connection: the one the request count names while it is free,
// else the next free one, so a run of the server never runs out of indexes.
std::optional<std::int16_t> HttpServer::ChooseElementIndex() {
    const std::int32_t counted = state_.ConnectionIndex;
    if (counted >= 1 && counted <= SocketControl::kMaxIndex &&
        !sckWS_.IsLoaded(static_cast<std::int16_t>(counted))) {
        return static_cast<std::int16_t>(counted);
    }
    std::int16_t candidate = free_index_hint_;
    for (int tries = 0; tries < SocketControl::kMaxIndex; ++tries) {
        const std::int16_t next = candidate == SocketControl::kMaxIndex
                                      ? std::int16_t{1}
                                      : static_cast<std::int16_t>(candidate + 1);
        if (!sckWS_.IsLoaded(candidate)) {
            free_index_hint_ = next;
            return candidate;
        }
        candidate = next;
    }
    return std::nullopt;
}

// Ends a request that found no descriptor for its work: its connection is reset without an answer,
// so the client never takes a part for the whole, and the loss is counted.
HttpServer::Outcome HttpServer::DropForWantOfDescriptors(std::int16_t index) {
    ++unanswered_for_descriptors_;
    DropConnection(index, Drop::kReset);
    return Outcome::kDropped;
}

void HttpServer::SendNotFound(std::int16_t index, ClientRequest& request) {
    if (request.RequestedPage == state_.DefaultPage) {
        sckWS_.SendData(index, std::string(kDefaultPageNotice).append(kCrLf));
    }
    request.RequestedPage = kNotFoundMarker;
    sckWS_.SendData(index, state_.NotFoundPage + std::string(kCrLf));
}

// Only pages read whole are filled, so a large or binary file goes out exactly as stored.
std::string HttpServer::FilledPage(std::string text, bool count_hit) {
    if (IsOn(options_.Counter)) {
        text = count_hit ? hit_counter_.Apply(std::move(text), application_directory_)
                         : hit_counter_.Preview(std::move(text), application_directory_);
    }
    return ReplaceNoCase(std::move(text), "$ip", PageAddress());
}

// Sends the page the normalised page name names, or the not-found answer.
HttpServer::Outcome HttpServer::SendPage(std::int16_t index, ClientRequest& request) {
    ServedFile file;
    if (PassesPageNameRule(request.RequestedPage)) {
        const auto is_private = [this](dev_t device, ino_t inode) {
            return protected_files_.Contains(device, inode, application_directory_, loop_.Now());
        };
        file = server_directory_.Open(state_.ServerRoot, PageNameToHostPath(request.RequestedPage),
                                      is_private);
    }
    switch (file.kind) {
        case ServedFile::Kind::kMissing:
            SendNotFound(index, request);
            return Outcome::kKept;
        case ServedFile::Kind::kUnreadable:
            sckWS_.SendData(index, std::string(kCrLf));
            return Outcome::kKept;
        case ServedFile::Kind::kNoDescriptor:
            return DropForWantOfDescriptors(index);
        case ServedFile::Kind::kPage: {
            std::string text = FilledPage(std::move(file.content), true);
            // The line end goes as a piece of its own, so a large page is not copied to grow by
            // two bytes; both pieces leave in one write.
            sckWS_.SendData(index, std::move(text));
            sckWS_.SendData(index, std::string(kCrLf));
            return Outcome::kKept;
        }
        case ServedFile::Kind::kBinary:
        case ServedFile::Kind::kLarge:
            // Sent exactly as stored: no placeholder is filled and no line end follows.
            sckWS_.SendFile(index, file.fd.Release(), file.size);
            return Outcome::kKept;
    }
    return Outcome::kKept;
}

// A submission from a robot (the hidden field filled) or too soon after the address's last entry
// stores nothing, yet is answered as any other, so the sender cannot tell.
void HttpServer::TakeGuestbookSubmission(std::int16_t index, ClientRequest& request) {
    const bool wanted =
        !HoneypotFilled(FormDataOf(request.RequestText)) &&
        entry_gate_.Permit(sckWS_.RemoteHostIP(index), loop_.Now(), options_.EntryInterval);
    if (!wanted) {
        request.RequestText.clear();
        request.RequestedPage = "guestbook.html";
        return;
    }
    AddGuestbookEntry(stores_, request.RequestText, request.RequestedPage, application_directory_,
                      IsOn(options_.Moderate) ? kHeldGuestbookFileName : kGuestbookFileName);
}

// With the guestbook on, a submission stores its entry and both it and a request for the page
// are answered with the generated guestbook page. Returns nothing when the request is not the
// guestbook's.
std::optional<HttpServer::Outcome> HttpServer::AnswerFromGuestbook(std::int16_t index,
                                                                   ClientRequest& request,
                                                                   const HttpFraming* framing) {
    if (!IsOn(options_.Guestbook)) return std::nullopt;
    const bool submission = UpperCase1252(request.RequestedPage) == "GUESTBOOK.CGI";
    if (submission) {
        // A HEAD stores nothing: it only shows what the submission would be answered with.
        if (framing != nullptr && framing->head_only) {
            request.RequestedPage = "guestbook.html";
        } else {
            TakeGuestbookSubmission(index, request);
        }
    }
    if (UpperCase1252(request.RequestedPage) != "GUESTBOOK.HTML") return std::nullopt;
    // A held entry is not on the page yet; the visitor learns why above the entries.
    const std::string header =
        submission && IsOn(options_.Moderate)
            ? state_.GuestbookHeader + std::string(kCrLf) + std::string(kHeldEntryNotice)
            : state_.GuestbookHeader;
    // A page up to the size of a page read whole is built whole and handed over in one piece; a
    // larger one goes out in pieces, so no connection holds a whole large store.
    GuestbookPage page =
        ComposeGuestbookPage(stores_, header, state_.GuestbookFooter, application_directory_,
                             PageAddress(), static_cast<std::size_t>(kMaxPageSize));
    const bool with_body = framing == nullptr || !framing->head_only;
    switch (page.kind) {
        case GuestbookPage::Kind::kWhole:
            if (framing != nullptr) {
                sckWS_.SendData(index,
                                HttpHead(*framing, 200, "OK", "text/html; charset=windows-1252",
                                         page.text.size(), "Cache-Control: no-cache\r\n"));
            }
            if (with_body) sckWS_.SendData(index, std::move(page.text));
            break;
        case GuestbookPage::Kind::kStream:
            // A page streamed from the store has no length ahead; the close ends it.
            if (framing != nullptr) {
                sckWS_.SendData(index,
                                HttpHead(*framing, 200, "OK", "text/html; charset=windows-1252",
                                         std::nullopt, "Cache-Control: no-cache\r\n"));
            }
            if (with_body) {
                sckWS_.SendPieces(index, std::make_unique<GuestbookPieces>(std::move(page.stream)));
            }
            break;
        case GuestbookPage::Kind::kNoDescriptor:
            return DropForWantOfDescriptors(index);
    }
    return Outcome::kKept;
}

bool HttpServer::RecordRequest(std::int16_t index, ClientRequest& request) {
    // The list reaches a window and a terminal, where a raw control byte could end the line or
    // start a sequence.
    display_.AddListLine("Requested: " +
                         EscapeControlBytes(request.RequestedPage, ControlBytes::kAll1252));
    // A store that cannot be opened for want of a descriptor would lose a log line, a count or an
    // entry without a word, so such a request is not answered at all.
    const bool uses_stores =
        IsOn(options_.Logging) || IsOn(options_.Counter) || IsOn(options_.Guestbook);
    if (uses_stores && !sckWS_.HasFreeDescriptors(kDescriptorsPerAnswer)) {
        DropForWantOfDescriptors(index);
        return false;
    }
    if (IsOn(options_.Logging)) {
        access_log_.QueueAccessLog(application_directory_, sckWS_.RemoteHostIP(index),
                                   request.RequestText, request.RequestedPage);
    }
    return true;
}

// The cycle from the moment its request line has been read to its end.
HttpServer::Outcome HttpServer::AnswerRequest(std::int16_t index, ClientRequest& request) {
    if (!RecordRequest(index, request)) return Outcome::kDropped;
    if (request.RequestedPage == "/") {
        request.RequestedPage = state_.DefaultPage;
    } else {
        request.RequestedPage.erase(0, 1);
    }
    const std::optional<Outcome> guestbook = AnswerFromGuestbook(index, request);
    const Outcome outcome = guestbook ? *guestbook : SendPage(index, request);
    if (outcome == Outcome::kDropped) return outcome;
    EndCycle(request);
    return Outcome::kKept;
}

// Runs the request-line reader on the gathered request; answers when it names a target.
HttpServer::Outcome HttpServer::TakeRequest(std::int16_t index, ClientRequest& request) {
    request.refusal = request.gatherer.Refusal();
    request.RequestText = request.gatherer.Take();
    if (AnswersWithHeaders()) {
        if (const std::optional<HttpRequestLine> line = ReadHttpRequestLine(request.RequestText)) {
            return AnswerHttpRequest(index, request, *line);
        }
        // Closed, a request without a version gets the close it would have had at once.
        if (IsOn(options_.TempOffline)) {
            EndCycle(request);
            sckWS_.Close(index);
            return Outcome::kKept;
        }
    }
    ReadRequestLine(request.RequestText, request.RequestedPage);
    if (request.RequestedPage.empty()) return Outcome::kKept;
    return AnswerRequest(index, request);
}

ClientRequest* HttpServer::WaitingRequest(std::int16_t index) {
    const auto found = requests_.find(index);
    if (found == requests_.end() || !found->second.in_cycle) return nullptr;
    return &found->second;
}

void HttpServer::DropConnection(std::int16_t index, Drop how) {
    const auto found = requests_.find(index);
    if (found != requests_.end()) {
        EndCycle(found->second);
        if (found->second.listing_wait != 0) listings_.Forget(found->second.listing_wait);
        requests_.erase(found);
    }
    if (how == Drop::kReset) {
        sckWS_.Abort(index);
    } else {
        sckWS_.Unload(index);
    }
}

void HttpServer::EndCycle(ClientRequest& request) {
    if (!request.in_cycle) return;
    request.in_cycle = false;
    if (request.run == run_) --state_.ActiveRequests;
}

void HttpServer::ConnectionsArriving() { block_list_.LookForChanges(); }

void HttpServer::ConnectionRequest(std::int16_t index, RequestId request_id) {
    if (index != 0) return;
    // With headers on, a closed server answers a request with "503 Service Unavailable".
    if (IsOn(options_.TempOffline) && !AnswersWithHeaders()) return;
    if (sckWS_.RemoteHostIP(0) == kBlockedAddress) return;
    if (block_list_.IsBlocked(sckWS_.RemoteHostIP(0), loop_.Now(), display_)) return;

    // The count stops at its maximum instead of overflowing.
    if (state_.ConnectionIndex < std::numeric_limits<std::int32_t>::max()) ++state_.ConnectionIndex;
    ++state_.ActiveRequests;
    if (state_.ActiveRequests >= state_.MaxActiveRequests) {
        --state_.ActiveRequests;
        return;
    }
    const std::optional<std::int16_t> element = ChooseElementIndex();
    if (!element || !sckWS_.Load(*element)) {
        --state_.ActiveRequests;
        return;
    }
    sckWS_.SetLocalPort(*element, 0);
    if (!sckWS_.Accept(*element, request_id)) {
        sckWS_.Unload(*element);
        --state_.ActiveRequests;
        return;
    }
    const std::string address = sckWS_.RemoteHostIP(*element);
    if (!address.empty()) display_.AddListLine(address + " Connected");

    ClientRequest& request = requests_[*element];
    request = ClientRequest();
    const bool headers_forced = HeadersForced();
    request.gatherer =
        RequestGatherer{seams_.gather_limits, GuestbookSubmissionsOnly(options_, headers_forced),
                        HttpRequestsOnly(options_, headers_forced)};
    request.in_cycle = true;
    request.run = run_;
    sckWS_.SetTimeout(*element, seams_.request_timeout_ms);
}

void HttpServer::DataArrival(std::int16_t index, std::size_t) {
    std::string data;
    if (!sckWS_.GetData(index, data)) return;
    // Data after the request, once the answer is on its way, is discarded.
    ClientRequest* request = WaitingRequest(index);
    if (request == nullptr) return;
    switch (request->gatherer.Add(data)) {
        case GatherState::kIncomplete:
            return;
        case GatherState::kOverCap:
            // A connection that asks for more than the limits allow goes without an answer.
            DropConnection(index, Drop::kUnload);
            return;
        case GatherState::kComplete:
        case GatherState::kRefused:
            // A refused body is answered from the head, with a status that says why.
            TakeRequest(index, *request);
            return;
    }
}

void HttpServer::PeerFinished(std::int16_t index) {
    ClientRequest* request = WaitingRequest(index);
    if (request == nullptr) return;
    const GatherState state = request->gatherer.Finish();
    if ((state == GatherState::kComplete || state == GatherState::kRefused) &&
        TakeRequest(index, *request) == Outcome::kDropped) {
        return;
    }
    // Nothing more can arrive: a request that named no target is not answered.
    if (request->in_cycle) {
        EndCycle(*request);
        sckWS_.Close(index);
    }
}

void HttpServer::SendComplete(std::int16_t index) {
    const auto found = requests_.find(index);
    if (found == requests_.end() || found->second.RequestedPage.empty()) return;
    found->second.RequestedPage.clear();
    sckWS_.Close(index);
}

void HttpServer::Closed(std::int16_t index) { DropConnection(index, Drop::kUnload); }

void HttpServer::TimedOut(std::int16_t index) {
    ClientRequest* request = WaitingRequest(index);
    if (request == nullptr) return;
    EndCycle(*request);
    sckWS_.Close(index);
}

}  // namespace qv
