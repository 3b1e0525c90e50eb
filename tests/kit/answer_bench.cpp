// The answers over real parts without a server.
#include "tests/kit/answer_bench.h"

#include <utility>

#include "server/answer/html_data.h"
#include "server/answer/http_answer.h"
#include "server/answer/plain_answer.h"
#include "server/http/http_headers.h"
#include "server/http/request_line.h"

namespace qv::test {

// Drives the answer code with request texts and keeps what it queues, with no socket involved. The
// constructor readies the state and the served directory once; each call of Ask then builds a
// fresh reply and scope, chooses between the framed answer, the closed answer and the bare one,
// and returns the recording. Options and state outlive a call, so what one request changes can
// show in the next.
AnswerBench::AnswerBench(std::string application_directory, std::string server_directory,
                         const std::string& media_types_path)
    : application_directory_(std::move(application_directory)),
      media_types_(MediaTypes::Load(media_types_path)),
      parts_{options,         state,       application_directory_, stores,      directory,
             protected_files, hit_counter, media_types_,           entry_gate_, upload_place_,
             zip_counter} {
    state.ServerRoot = std::move(server_directory);
    state.DefaultPage = "index.html";
    state.NotFoundPage = BuildNotFoundPage();
    state.GuestbookHeader = BuildGuestbookHeader();
    state.GuestbookFooter = BuildGuestbookFooter();
    directory.Prepare(state.ServerRoot);
}

Answered AnswerBench::Ask(std::string request, BodyRefusal refusal) {
    Answered answered;
    RecordingReply reply;
    AnswerScope scope{parts_, site, reply, request};
    const bool closed = IsOn(options.TempOffline);
    // With `Headers` off the line is not parsed here at all, so even a request with a version
    // takes the bare branch below.
    const std::optional<HttpRequestLine> line =
        IsOn(options.Headers) ? ReadHttpRequestLine(request) : std::nullopt;
    if (line) {
        const AnswerFraming framing = AnswerFraming::Of(*line);
        answered.answered = true;
        answered.framed = true;
        if (closed) {
            AnswerServerClosed(reply, framing);
        } else {
            answered.outcome = AnswerWithHeaders(scope, framing, *line, refusal);
        }
    } else if (!closed) {
        std::string target;
        ReadRequestLine(request, target);
        if (!target.empty()) {
            answered.answered = true;
            answered.outcome = AnswerWithoutHeaders(scope, std::move(target));
        }
    }
    // Both moves wait until the answer is done, because the scope was built on `reply` and
    // `request`.
    answered.recorded = std::move(reply.recorded);
    answered.request_text = std::move(request);
    return answered;
}

}  // namespace qv::test
