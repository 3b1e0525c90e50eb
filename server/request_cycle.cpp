// The request cycle of each connection.
#include "server/request_cycle.h"

#include <limits>
#include <optional>
#include <string_view>

#include "server/answer/http_answer.h"
#include "server/answer/plain_answer.h"
#include "server/gathering_rules.h"
#include "server/http/request_line.h"
#include "server/request_site.h"
#include "server/server.h"
#include "server/socket_reply.h"
#include "support/text.h"

namespace qv {
namespace {

constexpr std::string_view kBlockedAddress = "192.168.0.5";
// Descriptors an answer that touches the stores may need at once: the page or the guestbook store
// it streams, a store it reads or appends to, and the counter store written at the end of the pass.
constexpr int kDescriptorsPerAnswer = 3;

// The element index for a new connection: the one the request count names while it is free,
// else the next free one after `hint`, so a run of the server never runs out of indexes.
std::optional<std::int16_t> ChooseElementIndex(const SocketControl& sockets, std::int32_t counted,
                                               std::int16_t& hint) {
    if (counted >= 1 && counted <= SocketControl::kMaxIndex &&
        !sockets.IsLoaded(static_cast<std::int16_t>(counted))) {
        return static_cast<std::int16_t>(counted);
    }
    std::int16_t candidate = hint;
    for (int tries = 0; tries < SocketControl::kMaxIndex; ++tries) {
        const std::int16_t next = candidate == SocketControl::kMaxIndex
                                      ? std::int16_t{1}
                                      : static_cast<std::int16_t>(candidate + 1);
        if (!sockets.IsLoaded(candidate)) {
            hint = next;
            return candidate;
        }
        candidate = next;
    }
    return std::nullopt;
}

}  // namespace

// Ends a request that found no descriptor for its work: its connection is reset without an answer,
// so the client never takes a part for the whole, and the loss is counted.
HttpServer::Outcome HttpServer::DropForWantOfDescriptors(std::int16_t index) {
    ++unanswered_for_descriptors_;
    DropConnection(index, Drop::kReset);
    return Outcome::kDropped;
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

// The one place where an answer's outcome decides the connection's fate.
HttpServer::Outcome HttpServer::Conclude(std::int16_t index, ClientRequest& request,
                                         AnswerOutcome outcome) {
    if (outcome == AnswerOutcome::kNoDescriptor) return DropForWantOfDescriptors(index);
    // The send's completion closes the connection; a listing's answer is queued when it is read.
    request.answered = true;
    EndCycle(request);
    return Outcome::kKept;
}

// Runs the request-line reader on the gathered request, records the request and answers it in
// the framing the options ask for.
HttpServer::Outcome HttpServer::TakeRequest(std::int16_t index, ClientRequest& request) {
    const bool streamed = request.gatherer.Streamed();
    const std::size_t head_length = request.gatherer.HeadLength();
    request.refusal = request.gatherer.Refusal();
    request.RequestText = request.gatherer.Take();
    SocketReply reply(sckWS_, index);
    RequestSite site(*this, index, request);
    AnswerScope scope{answer_parts_, site, reply, request.RequestText};
    const bool closed = IsOn(options_.TempOffline);
    if (AnswersWithHeaders()) {
        if (const std::optional<HttpRequestLine> line = ReadHttpRequestLine(request.RequestText)) {
            const AnswerFraming framing = AnswerFraming::Of(*line);
            request.RequestedPage = line->target;
            if (closed) {
                AnswerServerClosed(reply, framing);
                return Conclude(index, request, AnswerOutcome::kSent);
            }
            if (!RecordRequest(index, request)) return Outcome::kDropped;
            if (streamed) return BeginUpload(index, request, framing, *line, head_length);
            return Conclude(index, request,
                            AnswerWithHeaders(scope, framing, *line, request.refusal));
        }
        // Closed, a request without a version gets the close it would have had at once.
        if (closed) {
            EndCycle(request);
            sckWS_.Close(index);
            return Outcome::kKept;
        }
    }
    ReadRequestLine(request.RequestText, request.RequestedPage);
    if (request.RequestedPage.empty()) return Outcome::kKept;
    if (!RecordRequest(index, request)) return Outcome::kDropped;
    return Conclude(index, request, AnswerWithoutHeaders(scope, request.RequestedPage));
}

HttpServer::Outcome HttpServer::BeginUpload(std::int16_t index, ClientRequest& request,
                                            const AnswerFraming& framing,
                                            const HttpRequestLine& line, std::size_t head_length) {
    request.upload = std::make_unique<ActiveUpload>(framing);
    request.upload->address = sckWS_.RemoteHostIP(index);
    // What came with the head is the body's start; the text keeps the head, for nothing else.
    const std::string body_start = request.RequestText.substr(head_length);
    request.RequestText.resize(head_length);
    SocketReply reply(sckWS_, index);
    return UploadGoesOn(
        index, request,
        uploads_.Begin(*request.upload, reply, line, request.RequestText, body_start, loop_.Now()));
}

HttpServer::Outcome HttpServer::UploadGoesOn(std::int16_t index, ClientRequest& request,
                                             UploadAnswer::Step step) {
    switch (step) {
        case UploadAnswer::Step::kMore:
            // A body that keeps arriving keeps its connection, however long it takes.
            sckWS_.SetTimeout(index, seams_.request_timeout_ms);
            return Outcome::kKept;
        case UploadAnswer::Step::kAnswered:
            uploads_.End(*request.upload, loop_.Now());
            request.upload.reset();
            return Conclude(index, request, AnswerOutcome::kSent);
        case UploadAnswer::Step::kCut:
            break;
    }
    uploads_.End(*request.upload, loop_.Now());
    request.upload.reset();
    EndCycle(request);
    sckWS_.Close(index);
    return Outcome::kKept;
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
        if (found->second.upload) uploads_.End(*found->second.upload, loop_.Now());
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
    const std::optional<std::int16_t> element =
        ChooseElementIndex(sckWS_, state_.ConnectionIndex, free_index_hint_);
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
    request.gatherer = RequestGatherer{
        seams_.gather_limits, GuestbookSubmissionsOnly(options_, headers_forced),
        HttpRequestsOnly(options_, headers_forced),
        [this](std::string_view head) { return AnswersWithHeaders() && uploads_.Takes(head); }};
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
    if (request->upload) {
        SocketReply reply(sckWS_, index);
        UploadGoesOn(index, *request, uploads_.Take(*request->upload, reply, data, loop_.Now()));
        return;
    }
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
    if (request->upload) {
        SocketReply reply(sckWS_, index);
        UploadGoesOn(index, *request, uploads_.Finish(*request->upload, reply));
        return;
    }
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
    if (found == requests_.end() || !found->second.answered) return;
    found->second.answered = false;
    sckWS_.Close(index);
}

void HttpServer::TimedOut(std::int16_t index) {
    ClientRequest* request = WaitingRequest(index);
    if (request == nullptr) return;
    // An upload whose body stopped arriving is cut: nothing of it is left.
    if (request->upload) {
        uploads_.End(*request->upload, loop_.Now());
        request->upload.reset();
    }
    EndCycle(*request);
    sckWS_.Close(index);
}

}  // namespace qv
