// The gathering rules of the request cycle, read from the owner's options at every request.
#pragma once

#include "server/http/request_gathering.h"
#include "server/server_options.h"

namespace qv {

// The rule of the request cycle: only a guestbook submission (Guestbook on when the head ends, and
// a request line naming "GUESTBOOK.CGI", read as with headers too while the `Headers` option is
// on or `with_headers` holds) needs its form data. `options` must outlive the rule.
FormDataNeed GuestbookSubmissionsOnly(const ServerOptions& options, bool with_headers = false);

// The rule of the request cycle: a request that gets an answer with headers (Headers on when the
// head ends, or `with_headers`, and a request line that ends with an HTTP version). `options`
// must outlive the rule.
TransferCodingUse HttpRequestsOnly(const ServerOptions& options, bool with_headers = false);

}  // namespace qv
