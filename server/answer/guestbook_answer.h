// The guestbook's answers: a submission stores its entry, and both it and a request for the page
// get the generated guestbook page.
#pragma once

#include <optional>
#include <string>

#include "server/answer/answer_framing.h"
#include "server/answer/answer_site.h"

namespace qv {

// With the guestbook on, answers a submission ("guestbook.cgi", in any letter case, which changes
// `page` to the guestbook page) or a request for "guestbook.html". Nothing when the request is not
// the guestbook's, or the guestbook is off.
std::optional<AnswerOutcome> AnswerFromGuestbook(AnswerScope& scope, const AnswerFraming& framing,
                                                 std::string& page);

}  // namespace qv
