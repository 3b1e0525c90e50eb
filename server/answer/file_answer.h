// The answers with a file of the server directory, and the not-found answer, in either framing.
#pragma once

#include <string>

#include "server/answer/answer_framing.h"
#include "server/answer/answer_site.h"
#include "server/answer/served_file.h"

namespace qv {

// The answer with `file`, found for the page `name`: a page read whole is filled and sent with a
// line end after it, a binary or large file goes exactly as stored (a range of it, when framed and
// asked for), a missing one is not found.
AnswerOutcome AnswerFile(AnswerScope& scope, const AnswerFraming& framing, const std::string& name,
                         ServedFile file);

// The not-found page; with `with_notice`, the notice that the default page is missing first.
void AnswerNotFound(AnswerScope& scope, const AnswerFraming& framing, bool with_notice);

// A page read whole with its placeholders filled: the counter first (counted, or only shown when
// `count_hit` is false), then the address.
std::string FilledPage(AnswerScope& scope, std::string text, bool count_hit);

}  // namespace qv
