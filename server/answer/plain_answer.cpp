// The answers without headers.
#include "server/answer/plain_answer.h"

#include <optional>
#include <utility>

#include "server/answer/file_answer.h"
#include "server/answer/guestbook_answer.h"
#include "server/http/page_rule.h"
#include "support/page_path.h"

namespace qv {

// Turns the raw target into a page name, offers it to the guestbook first and otherwise looks it
// up in the server directory, without percent-decoding it here.
AnswerOutcome AnswerWithoutHeaders(AnswerScope& scope, std::string target) {
    const AnswerParts& parts = scope.parts;
    // "/a.html" becomes "a.html"; an empty target stays empty, as erasing at its end is allowed.
    std::string page = target == "/" ? parts.state.DefaultPage : target.erase(0, 1);
    const AnswerFraming framing = AnswerFraming::Bare();
    if (const std::optional<AnswerOutcome> guestbook = AnswerFromGuestbook(scope, framing, page)) {
        return *guestbook;
    }
    // Left as constructed when the name fails the rule, just as Open returns it for a name not
    // found.
    ServedFile file;
    if (PassesPageNameRule(page)) {
        file = parts.directory.Open(
            parts.state.ServerRoot, PageNameToHostPath(page),
            [&scope](dev_t device, ino_t inode) { return scope.IsPrivate(device, inode); });
    }
    return AnswerFile(scope, framing, page, std::move(file));
}

}  // namespace qv
