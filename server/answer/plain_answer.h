// The answers without headers: the page alone, or the not-found page.
#pragma once

#include <string>

#include "server/answer/answer_site.h"

namespace qv {

// The answer to a request for `target`, the target as read ("/" for the default page, else the
// page name after its first character): the guestbook's page, the page itself, or not found.
AnswerOutcome AnswerWithoutHeaders(AnswerScope& scope, std::string target);

}  // namespace qv
