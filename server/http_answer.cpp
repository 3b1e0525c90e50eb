// Standard HTTP answers: a status line and headers before the body, percent-decoded targets,
// media types, byte ranges, folders and their listings.
#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/answer/html_data.h"
#include "server/http/byte_range.h"
#include "server/http/http_headers.h"
#include "server/http/media_types.h"
#include "server/http/page_rule.h"
#include "server/http/percent_decoding.h"
#include "server/http/request_target.h"
#include "server/server.h"
#include "support/cp1252.h"

namespace qv {
namespace {

// Answers one parsed request with a status line, headers and a body. AnswerHttpRequest settles the
// closed server, the refusals and the unknown methods, then hands the decoded path to
// SendHttpTarget, which picks the guestbook, a file, a redirect or a folder; SendHttpFile turns an
// opened file into a page, a range or a whole file. HttpFraming travels along the whole path, so
// each step knows the version, whether only the head is wanted, and the target. Outcome tells the
// caller whether the connection was kept, and a dropped one gets no further work.
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kHtmlPage = "text/html; charset=windows-1252";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A short page of its own for the answers that have no page of the site.
std::string ShortPage(int status, std::string_view reason, std::string_view text) {
    // Neither `reason` nor `text` is escaped for HTML, so both have to be fixed wording, as the
    // callers here pass, and not bytes from a request.
    const std::string title = std::to_string(status) + " " + std::string(reason);
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" +
           std::string(text) + "</p></body></html>\r\n";
}

struct Refusal {
    int status;
    std::string_view reason;
    std::string_view text;
};

// The answer to a request whose target or body is not read.
Refusal RefusalOf(BodyRefusal refusal) {
    // kNone can arrive here too: AnswerHttpRequest also refuses a target without an origin form
    // while the body itself is in order, and that ends as the 400 below.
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

}  // namespace

// `extra` must consist of whole header lines, each with its own CR LF, because it is inserted as
// it stands just ahead of the final two bytes. An empty `type` leaves out Content-Type, and an
// absent `length` finishes the head without a length.
std::string HttpServer::HttpHead(const HttpFraming& framing, int status, std::string_view reason,
                                 std::string_view type, std::optional<unsigned long long> length,
                                 std::string_view extra) const {
    AnswerHead head(framing.version, status, reason);
    if (!type.empty()) head.Add("Content-Type", type);
    std::string text = length ? head.Finish(*length, std::time(nullptr))
                              : head.FinishWithoutLength(std::time(nullptr));
    // The extra headers go before the empty line that ends the head.
    if (!extra.empty()) text.insert(text.size() - kCrLf.size(), extra);
    return text;
}

void HttpServer::SendHttpBody(std::int16_t index, const HttpFraming& framing, int status,
                              std::string_view reason, std::string_view type, std::string body,
                              std::string_view extra) {
    // The head takes body.size() before the next statement moves the body away. A HEAD therefore
    // announces the same length as a GET but sends no body.
    sckWS_.SendData(index, HttpHead(framing, status, reason, type, body.size(), extra));
    if (!framing.head_only) sckWS_.SendData(index, std::move(body));
}

void HttpServer::SendHttpNotFound(std::int16_t index, const HttpFraming& framing,
                                  bool with_notice) {
    // The line ends are appended before the size is taken, so they are part of the announced
    // length.
    std::string body;
    if (with_notice) body.append(kDefaultPageNotice).append(kCrLf);
    body.append(state_.NotFoundPage).append(kCrLf);
    SendHttpBody(index, framing, 404, "Not Found", kHtmlPage, std::move(body));
}

HttpServer::Outcome HttpServer::AnswerHttpRequest(std::int16_t index, ClientRequest& request,
                                                  const HttpRequestLine& line) {
    // An absolute-form target is served as its path; the log and the list keep it as sent.
    const std::optional<std::string> origin = OriginFormOf(line.target);
    // Any version other than "HTTP/1.0" is answered as HTTP/1.1. When there is no origin form the
    // target as sent stands in, so that the refusal below still has a complete framing.
    const HttpFraming framing{line.version == "HTTP/1.0" ? "HTTP/1.0" : "HTTP/1.1",
                              line.method == "HEAD", origin.value_or(line.target)};
    // Set before the early answers below, which end the cycle without going through
    // SendHttpTarget; that method later replaces it with the page name.
    request.RequestedPage = line.target;
    // Comes before RecordRequest, so a request met while the server is closed is answered without
    // that call.
    if (IsOn(options_.TempOffline)) {
        SendHttpBody(index, framing, 503, "Service Unavailable", kHtmlPage,
                     ShortPage(503, "Service Unavailable", "The server is closed for now."));
        EndCycle(request);
        return Outcome::kKept;
    }
    // On false nothing is sent and EndCycle is not called.
    if (!RecordRequest(index, request)) return Outcome::kDropped;
    // Refused requests have passed RecordRequest by now, unlike those turned away while closed.
    if (!origin || request.refusal != BodyRefusal::kNone) {
        const Refusal refusal = RefusalOf(request.refusal);
        SendHttpBody(index, framing, refusal.status, refusal.reason, kHtmlPage,
                     ShortPage(refusal.status, refusal.reason, refusal.text));
        EndCycle(request);
        return Outcome::kKept;
    }
    if (line.method != "GET" && line.method != "POST" && line.method != "HEAD") {
        SendHttpBody(index, framing, 501, "Not Implemented", kHtmlPage,
                     ShortPage(501, "Not Implemented", "Only GET, HEAD and POST are answered."));
        EndCycle(request);
        return Outcome::kKept;
    }
    // The query is no part of the name: "/app.js?v=2" serves "app.js".
    const std::string decoded = DecodedTargetPath(framing.target);
    const Outcome outcome = SendHttpTarget(index, request, decoded, framing);
    // Returns before `request` is used again or its cycle is ended.
    if (outcome == Outcome::kDropped) return outcome;
    // The send's completion closes the connection once the page name is set.
    if (request.RequestedPage.empty()) request.RequestedPage = line.target;
    EndCycle(request);
    return Outcome::kKept;
}

HttpServer::Outcome HttpServer::SendHttpTarget(std::int16_t index, ClientRequest& request,
                                               const std::string& decoded,
                                               const HttpFraming& framing) {
    // The first character goes, whatever it is, as for the answers without headers.
    std::string page =
        decoded == "/" ? std::string() : decoded.substr(std::min<std::size_t>(1, decoded.size()));
    // "/docs/" gives "docs/", names a folder and becomes "docs"; "/docs" stays a file name at
    // first. A trailing backslash counts as the slash does.
    const bool names_folder = decoded == "/" || (!page.empty() && IsSeparator(page.back()));
    if (names_folder && !page.empty()) page.pop_back();
    // For "//" the page is empty here, and AnswerHttpRequest afterwards puts the sent target back
    // in its place.
    request.RequestedPage = decoded == "/" ? state_.DefaultPage : page;
    if (!names_folder) {
        // The guestbook is asked before the page name rule and before any file is looked for. No
        // value means that it did not take the request, which then goes on as a file.
        if (const std::optional<Outcome> guestbook =
                AnswerFromGuestbook(index, request, &framing)) {
            return *guestbook;
        }
    }
    // Files are told apart by device and inode, not by name, so a second name for a protected file
    // is recognised as well. Both Open calls below need this test.
    const auto is_private = [this](dev_t device, ino_t inode) {
        return protected_files_.Contains(device, inode, application_directory_, loop_.Now());
    };
    // Only "/" names the top folder: "//" or a one-character target names nothing.
    const bool names_top = decoded == "/";
    if ((page.empty() && !names_top) || (!page.empty() && !PassesPageNameRule(page))) {
        SendHttpNotFound(index, framing, false);
        return Outcome::kKept;
    }
    const std::string host_path = DecodedNameToHostPath(page);
    if (!names_folder) {
        ServedFile file = server_directory_.Open(state_.ServerRoot, host_path, is_private);
        // A folder is looked for only when no file was found, and the descriptor this opens is
        // closed again at the end of the condition.
        if (file.kind == ServedFile::Kind::kMissing &&
            server_directory_.OpenFolder(state_.ServerRoot, host_path)) {
            // The slash ends the path, before any query. A byte that could end the header or
            // bend its reading goes escaped.
            std::string location = framing.target;
            // "/docs?x=1" becomes "/docs/?x=1". Without a query find() gives npos, and min() turns
            // that into the end of the string.
            location.insert(std::min(location.find('?'), location.size()), "/");
            SendHttpBody(index, framing, 301, "Moved Permanently", kHtmlPage,
                         ShortPage(301, "Moved Permanently", "The folder's address ends in /."),
                         "Location: " + PercentEncodeInvisible(location) + "\r\n");
            return Outcome::kKept;
        }
        return SendHttpFile(index, request, page, std::move(file), framing);
    }
    // Opened before the index page is tried, so a missing folder is a 404 at once and the listing
    // can use this same descriptor.
    UniqueFd folder = server_directory_.OpenFolder(state_.ServerRoot, host_path);
    if (!folder) {
        SendHttpNotFound(index, framing, false);
        return Outcome::kKept;
    }
    const std::string index_page =
        page.empty() ? state_.DefaultPage : page + "/" + state_.DefaultPage;
    ServedFile file =
        server_directory_.Open(state_.ServerRoot, DecodedNameToHostPath(index_page), is_private);
    // A listing needs both a missing index page and the Listing option. An index page that exists
    // but cannot be read goes to SendHttpFile and is answered there, not covered up by a listing.
    if (file.kind != ServedFile::Kind::kMissing || !IsOn(options_.Listing)) {
        if (file.kind == ServedFile::Kind::kMissing) {
            // The names are equal only for the top folder, so the notice is not shown for a folder
            // further down.
            SendHttpNotFound(index, framing, index_page == state_.DefaultPage);
            return Outcome::kKept;
        }
        return SendHttpFile(index, request, index_page, std::move(file), framing);
    }
    const std::string shown = page.empty() ? "/" : "/" + host_path + "/";
    return AskForListing(index, request, std::move(folder), shown, framing);
}

HttpServer::Outcome HttpServer::SendHttpFile(std::int16_t index, ClientRequest& request,
                                             const std::string& name, ServedFile file,
                                             const HttpFraming& framing) {
    const std::string_view type = media_types_.TypeOf(name);
    switch (file.kind) {
        case ServedFile::Kind::kMissing:
            SendHttpNotFound(index, framing, name == state_.DefaultPage);
            return Outcome::kKept;
        case ServedFile::Kind::kUnreadable:
            SendHttpBody(index, framing, 403, "Forbidden", kHtmlPage,
                         ShortPage(403, "Forbidden", "The file cannot be read."));
            return Outcome::kKept;
        case ServedFile::Kind::kNoDescriptor:
            // Without a descriptor the connection is dropped instead of answered, and that outcome
            // goes back to the caller.
            return DropForWantOfDescriptors(index);
        case ServedFile::Kind::kPage: {
            // A HEAD shows what a GET would get, without counting a hit.
            std::string text = FilledPage(std::move(file.content), !framing.head_only);
            std::string content_type(type);
            if (type.starts_with("text/"))
                content_type.append("; charset=").append(PageCharset(text));
            // The page's closing CR LF is sent as a piece of its own below, so its two bytes are
            // added here: a text of 10 bytes announces 12. The charset and length both come from
            // the filled text, so FilledPage has to run first.
            sckWS_.SendData(index,
                            HttpHead(framing, 200, "OK", content_type, text.size() + kCrLf.size(),
                                     "Cache-Control: no-cache\r\n"));
            if (!framing.head_only) {
                sckWS_.SendData(index, std::move(text));
                sckWS_.SendData(index, std::string(kCrLf));
            }
            return Outcome::kKept;
        }
        case ServedFile::Kind::kBinary:
        case ServedFile::Kind::kLarge:
            break;
    }
    // Pages have returned above, so a Range field has an effect only on files sent straight from
    // their descriptor.
    const std::optional<std::string_view> asked = HeaderValue(request.RequestText, "Range");
    const ByteRange range = asked ? ChooseByteRange(*asked, file.size) : ByteRange{};
    const std::string size = std::to_string(file.size);
    switch (range.kind) {
        case ByteRange::Kind::kUnsatisfiable:
            SendHttpBody(index, framing, 416, "Range Not Satisfiable", type, std::string(),
                         "Content-Range: bytes */" + size + "\r\n");
            return Outcome::kKept;
        case ByteRange::Kind::kPartial: {
            // The last position is inclusive, hence the minus one: first 100 and length 50 of 1000
            // bytes give "bytes 100-149/1000".
            const std::string content_range =
                "Content-Range: bytes " + std::to_string(range.first) + "-" +
                std::to_string(range.first + range.length - 1) + "/" + size + "\r\n";
            sckWS_.SendData(index, HttpHead(framing, 206, "Partial Content", type,
                                            static_cast<unsigned long long>(range.length),
                                            "Accept-Ranges: bytes\r\n" + content_range));
            if (!framing.head_only) {
                // Release gives up ownership of the descriptor to the send. For a HEAD it stays in
                // `file`, which closes it on return.
                sckWS_.SendFile(index, file.fd.Release(), range.length, range.first);
            }
            return Outcome::kKept;
        }
        case ByteRange::Kind::kWhole:
            break;
    }
    sckWS_.SendData(index,
                    HttpHead(framing, 200, "OK", type, static_cast<unsigned long long>(file.size),
                             "Accept-Ranges: bytes\r\n"));
    if (!framing.head_only) sckWS_.SendFile(index, file.fd.Release(), file.size);
    return Outcome::kKept;
}

}  // namespace qv
