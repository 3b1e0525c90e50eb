// The guestbook's answers.
#include "server/answer/guestbook_answer.h"

#include <string_view>
#include <utility>

#include "objects/guestbook_entry.h"
#include "objects/guestbook_guard.h"
#include "objects/guestbook_page.h"
#include "support/cp1252.h"
#include "support/store_file.h"

namespace qv {
namespace {

constexpr std::string_view kHeldEntryNotice =
    "<p>Thank you. Your entry will appear after the owner has read it.</p>";

// A submission from a robot (the hidden field filled) or too soon after the address's last entry
// stores nothing, yet is answered as any other, so the sender cannot tell.
void TakeGuestbookSubmission(AnswerScope& scope, std::string& page) {
    const AnswerParts& parts = scope.parts;
    const bool wanted = !HoneypotFilled(FormDataOf(scope.request_text)) &&
                        parts.entry_gate.Permit(scope.site.PeerAddress(), scope.site.Now(),
                                                parts.options.EntryInterval);
    if (!wanted) {
        scope.request_text.clear();
        page = "guestbook.html";
        return;
    }
    AddGuestbookEntry(parts.stores, scope.request_text, page, parts.application_directory,
                      IsOn(parts.options.Moderate) ? kHeldGuestbookFileName : kGuestbookFileName);
}

}  // namespace

std::optional<AnswerOutcome> AnswerFromGuestbook(AnswerScope& scope, const AnswerFraming& framing,
                                                 std::string& page) {
    const AnswerParts& parts = scope.parts;
    if (!IsOn(parts.options.Guestbook)) return std::nullopt;
    const bool submission = UpperCase1252(page) == "GUESTBOOK.CGI";
    if (submission) {
        // A HEAD stores nothing: it only shows what the submission would be answered with.
        if (framing.WithBody()) {
            TakeGuestbookSubmission(scope, page);
        } else {
            page = "guestbook.html";
        }
    }
    if (UpperCase1252(page) != "GUESTBOOK.HTML") return std::nullopt;
    // A held entry is not on the page yet; the visitor learns why above the entries.
    const std::string header =
        submission && IsOn(parts.options.Moderate)
            ? parts.state.GuestbookHeader + std::string(kCrLf) + std::string(kHeldEntryNotice)
            : parts.state.GuestbookHeader;
    // A page up to the size of a page read whole is built whole and handed over in one piece; a
    // larger one goes out in pieces, so no connection holds a whole large store.
    GuestbookPage built = ComposeGuestbookPage(
        parts.stores, header, parts.state.GuestbookFooter, parts.application_directory,
        scope.site.PageAddress(), static_cast<std::size_t>(kMaxPageSize));
    switch (built.kind) {
        case GuestbookPage::Kind::kWhole:
            framing.Head(scope.reply, 200, "OK", kHtmlPage, built.text.size(),
                         "Cache-Control: no-cache\r\n");
            if (framing.WithBody()) scope.reply.Text(std::move(built.text));
            return AnswerOutcome::kSent;
        case GuestbookPage::Kind::kStream:
            // A page streamed from the store has no length ahead; the close ends it.
            framing.Head(scope.reply, 200, "OK", kHtmlPage, std::nullopt,
                         "Cache-Control: no-cache\r\n");
            if (framing.WithBody()) scope.reply.Pieces(std::move(built.stream));
            return AnswerOutcome::kSent;
        case GuestbookPage::Kind::kNoDescriptor:
            return AnswerOutcome::kNoDescriptor;
    }
    return AnswerOutcome::kSent;
}

}  // namespace qv
