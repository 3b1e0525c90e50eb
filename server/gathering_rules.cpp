// The gathering rules of the request cycle.
#include "server/gathering_rules.h"

#include <optional>
#include <string>

#include "server/http/http_headers.h"
#include "server/http/percent_decoding.h"
#include "server/http/request_line.h"
#include "server/http/request_target.h"
#include "support/cp1252.h"

namespace qv {

namespace {

// With headers on, the submission's name is the decoded target in origin form without its query,
// as the answer reads it.
bool NamesGuestbookSubmissionWithHeaders(std::string_view head) {
    const std::optional<HttpRequestLine> line = ReadHttpRequestLine(head);
    if (!line) return false;
    const std::optional<std::string> origin = OriginFormOf(line->target);
    if (!origin) return false;
    const std::string path = DecodedTargetPath(*origin);
    return path.size() > 1 && UpperCase1252(std::string_view(path).substr(1)) == "GUESTBOOK.CGI";
}

}  // namespace

FormDataNeed GuestbookSubmissionsOnly(const ServerOptions& options, bool with_headers) {
    return [&options, with_headers](std::string_view head) {
        if (!IsOn(options.Guestbook)) return false;
        return NamesGuestbookSubmission(head) || ((with_headers || IsOn(options.Headers)) &&
                                                  NamesGuestbookSubmissionWithHeaders(head));
    };
}

TransferCodingUse HttpRequestsOnly(const ServerOptions& options, bool with_headers) {
    return [&options, with_headers](std::string_view head) {
        return (with_headers || IsOn(options.Headers)) && ReadHttpRequestLine(head).has_value();
    };
}

}  // namespace qv
