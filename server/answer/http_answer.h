// The answers with headers: a status line and headers before the body, percent-decoded targets,
// media types, byte ranges, folders and their listings.
#pragma once

#include "server/answer/answer_framing.h"
#include "server/answer/answer_site.h"
#include "server/http/http_headers.h"
#include "server/http/request_gathering.h"

namespace qv {

// The answer of a server that is closed for now: "503 Service Unavailable".
void AnswerServerClosed(Reply& reply, const AnswerFraming& framing);

// The answer to the request `line` in `framing`, whose body was refused as `refusal` says: a
// refusal (400, 413, 501), the guestbook's page, a redirect of a folder named without its
// slash, a file or a range of it, a folder's index page, its listing (asked for through the
// site), its ZIP archive where its listing would be shown and `Zip` is on, or not found.
AnswerOutcome AnswerWithHeaders(AnswerScope& scope, const AnswerFraming& framing,
                                const HttpRequestLine& line, BodyRefusal refusal);

}  // namespace qv
