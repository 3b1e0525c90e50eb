// The answers with headers.
#include "server/answer/http_answer.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "server/answer/file_answer.h"
#include "server/answer/guestbook_answer.h"
#include "server/answer/upload_page.h"
#include "server/answer/zip_answer.h"
#include "server/http/page_rule.h"
#include "server/http/percent_decoding.h"
#include "server/http/request_target.h"

namespace qv {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

struct Refusal {
    int status;
    std::string_view reason;
    std::string_view text;
};

// The answer to a request whose target or body is not read.
Refusal RefusalOf(BodyRefusal refusal) {
    switch (refusal) {
        case BodyRefusal::kNone:
        case BodyRefusal::kMalformed:
            break;
        case BodyRefusal::kTooLarge:
            return {413, "Content Too Large", "The form data is larger than this server takes."};
        case BodyRefusal::kUnsupportedCoding:
            return {501, "Not Implemented", "Only the chunked transfer coding is read."};
    }
    return {400, "Bad Request", "The request cannot be read."};
}

void AnswerUploadPage(AnswerScope& scope, const AnswerFraming& framing) {
    const UploadPlace& place = scope.parts.upload_place;
    const std::string address = "http://" + scope.site.PageAddress();
    const UploadPageFacts facts{place.path, place.token,
                                static_cast<std::uint64_t>(scope.parts.options.UploadMaxMb),
                                address};
    framing.Body(scope.reply, 200, "OK", "text/html; charset=utf-8", BuildUploadPage(facts),
                 "Cache-Control: no-cache\r\n");
}

// The answer to the path `decoded` of the origin-form target `target` (the query left out).
AnswerOutcome AnswerTarget(AnswerScope& scope, const AnswerFraming& framing,
                           const std::string& target, const std::string& decoded) {
    const AnswerParts& parts = scope.parts;
    const ServerState& state = parts.state;
    // The first character goes, whatever it is, as for the answers without headers.
    std::string page =
        decoded == "/" ? std::string() : decoded.substr(std::min<std::size_t>(1, decoded.size()));
    const bool names_folder = decoded == "/" || (!page.empty() && IsSeparator(page.back()));
    if (names_folder && !page.empty()) page.pop_back();
    if (!names_folder) {
        std::string guestbook_page = page;
        if (const std::optional<AnswerOutcome> guestbook =
                AnswerFromGuestbook(scope, framing, guestbook_page)) {
            return *guestbook;
        }
    }
    const auto is_private = [&scope](dev_t device, ino_t inode) {
        return scope.IsPrivate(device, inode);
    };
    // Only "/" names the top folder: "//" or a one-character target names nothing.
    const bool names_top = decoded == "/";
    if ((page.empty() && !names_top) || (!page.empty() && !PassesPageNameRule(page))) {
        AnswerNotFound(scope, framing, false);
        return AnswerOutcome::kSent;
    }
    const std::string host_path = DecodedNameToHostPath(page);
    if (!names_folder) {
        ServedFile file = parts.directory.Open(state.ServerRoot, host_path, is_private);
        if (file.kind == ServedFile::Kind::kMissing &&
            parts.directory.OpenFolder(state.ServerRoot, host_path)) {
            // The slash ends the path, before any query. A byte that could end the header or
            // bend its reading goes escaped.
            std::string location = target;
            location.insert(std::min(location.find('?'), location.size()), "/");
            framing.Refuse(scope.reply, 301, "Moved Permanently", "The folder's address ends in /.",
                           "Location: " + PercentEncodeInvisible(location) + "\r\n");
            return AnswerOutcome::kSent;
        }
        // The built-in upload page, unless the server directory has a page of that name.
        if (file.kind == ServedFile::Kind::kMissing && parts.upload_place.folder != nullptr &&
            "/" + page == kUploadPagePath) {
            AnswerUploadPage(scope, framing);
            return AnswerOutcome::kSent;
        }
        return AnswerFile(scope, framing, page, std::move(file));
    }
    UniqueFd folder = parts.directory.OpenFolder(state.ServerRoot, host_path);
    if (!folder) {
        AnswerNotFound(scope, framing, false);
        return AnswerOutcome::kSent;
    }
    const std::string index_page =
        page.empty() ? state.DefaultPage : page + "/" + state.DefaultPage;
    ServedFile file =
        parts.directory.Open(state.ServerRoot, DecodedNameToHostPath(index_page), is_private);
    if (file.kind != ServedFile::Kind::kMissing || !IsOn(parts.options.Listing)) {
        return AnswerFile(scope, framing, index_page, std::move(file));
    }
    std::string shown_path = page.empty() ? "/" : "/" + host_path + "/";
    // The archive is offered by listings only, so it is answered where a listing would be.
    if (IsOn(parts.options.Zip) && AsksForZip(target)) {
        AnswerWithZip(scope, framing, std::move(folder), shown_path);
        return AnswerOutcome::kSent;
    }
    scope.site.AskForListing(std::move(folder), std::move(shown_path), framing);
    return AnswerOutcome::kAwaitsListing;
}

}  // namespace

void AnswerServerClosed(Reply& reply, const AnswerFraming& framing) {
    framing.Refuse(reply, 503, "Service Unavailable", "The server is closed for now.");
}

AnswerOutcome AnswerWithHeaders(AnswerScope& scope, const AnswerFraming& framing,
                                const HttpRequestLine& line, BodyRefusal refusal) {
    // An absolute-form target is served as its path; the log and the list keep it as sent.
    const std::optional<std::string> origin = OriginFormOf(line.target);
    if (!origin || refusal != BodyRefusal::kNone) {
        const Refusal answer = RefusalOf(refusal);
        framing.Refuse(scope.reply, answer.status, answer.reason, answer.text);
        return AnswerOutcome::kSent;
    }
    if (line.method != "GET" && line.method != "POST" && line.method != "HEAD") {
        framing.Refuse(scope.reply, 501, "Not Implemented",
                       "Only GET, HEAD and POST are answered.");
        return AnswerOutcome::kSent;
    }
    // The query is no part of the name: "/app.js?v=2" serves "app.js".
    return AnswerTarget(scope, framing, *origin, DecodedTargetPath(*origin));
}

}  // namespace qv
