// The answers of uploads.
#include "server/answer/upload_answer.h"

#include <utility>

#include "server/answer/upload_page.h"
#include "server/http/percent_decoding.h"
#include "server/http/request_target.h"
#include "server/http/upload_name.h"

namespace qv {
namespace {

// Turns an upload request into stored files and an answer. The free functions judge the request
// from its head; an UploadAnswer then goes through Begin, Take for the body's pieces, and Finish
// when the client stops sending. A PUT streams into one Upload and ends in Store. A form's body
// passes through a multipart reader that calls back into the same object and may store several
// files. Those callbacks have no Reply at hand, so they leave a refusal in stop_, which TakeForm
// queues once the reader returns.
constexpr std::string_view kNoticeType = "text/plain; charset=utf-8";

// The host an Origin or Referer value names: what follows "scheme://" up to the next "/".
std::string_view HostOfUrl(std::string_view url) {
    // With the scheme "http" the find gives 4, so 7 bytes go. A port stays in the result, because
    // a Host field carries it too. A value without "://" gives an empty view, which matches no
    // host that has a name.
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    url.remove_prefix(scheme + 3);
    return url.substr(0, url.find_first_of("/?#"));
}

}  // namespace

bool IsUploadRequest(std::string_view head, const UploadPlace& place) {
    const std::optional<HttpRequestLine> line = ReadHttpRequestLine(head);
    if (!line) return false;
    if (line->method == "PUT") return true;
    if (line->method != "POST") return false;
    const std::optional<std::string> origin = OriginFormOf(line->target);
    const std::optional<std::string_view> type = HeaderValue(head, "Content-Type");
    // Both addresses are compared decoded, so a client may percent-encode the folder's path
    // differently. Any other POST is left to the ordinary answers.
    return origin && type && DecodedTargetPath(*origin) == DecodedTargetPath(place.path) &&
           ReadMultipartBoundary(*type).has_value();
}

bool IsUploadedPage(const UploadPlace& place, std::string_view name) {
    if (place.folder == nullptr || !place.served) return false;
    // Without its leading slash the folder compares with a relative page name: "/up/" becomes
    // "up/", which takes in "up/a.txt" but not "upper/a.txt". For the server directory itself it
    // is empty, so any page with a name lies in it.
    const std::string folder = DecodedTargetPath(place.path).substr(1);
    // Compared as the host path the name opens: a backslash reaches the same file as a slash.
    const std::string path = DecodedNameToHostPath(name);
    // The size test leaves out the folder's own path, which also starts with itself.
    return path.starts_with(folder) && path.size() > folder.size();
}

bool IsUploadFolderListing(const UploadPlace& place, std::string_view shown_path) {
    return place.folder != nullptr && place.served && DecodedTargetPath(place.path) == shown_path;
}

// `place.path` is already encoded and ends in a slash, so just the name is encoded here; encoding
// the whole would escape the path's percent signs again.
std::string UploadedFileAddress(const UploadPlace& place, std::string_view name) {
    // A name holds no "/", the one byte the path encoding keeps.
    return place.path + PercentEncode(name);
}

bool IsCrossSite(std::string_view head) {
    const std::optional<std::string_view> host = HeaderValue(head, "Host");
    std::optional<std::string_view> from = HeaderValue(head, "Origin");
    // Browsers send the Origin "null" when they withhold the real one, so it names no host and the
    // Referer is asked instead.
    if (!from || *from == "null") from = HeaderValue(head, "Referer");
    if (!from) return false;
    // A request that names its source but has no Host field counts as cross-site, as there is
    // nothing to match it with.
    return !host || !EqualNoCaseAscii(HostOfUrl(*from), *host);
}

UploadAnswer::Step UploadAnswer::Refuse(Reply& reply, int status, std::string_view reason,
                                        std::string_view text) {
    // Abort drops the temporary file and gives back the reserved space. It does nothing for an
    // upload that was not begun or has already ended, so a refusal may come at any stage.
    upload_.Abort();
    status_ = status;
    framing_.Refuse(reply, status, reason, text);
    return Step::kAnswered;
}

UploadAnswer::Step UploadAnswer::Answer(Reply& reply, const UploadStep& step) {
    const Stop stop = StopOf(step);
    if (stop.status == 0) return Step::kMore;
    return Refuse(reply, stop.status, stop.reason, stop.text);
}

UploadAnswer::Step UploadAnswer::Begin(Reply& reply, const UploadPlace& place,
                                       const HttpRequestLine& line, std::string_view head,
                                       bool busy) {
    // The pointer is kept for the later calls, so `place` and its folder must outlive this upload.
    place_ = &place;
    const bool form = line.method == "POST";
    const std::optional<std::string> origin = OriginFormOf(line.target);
    // For "/up/a%20b.txt?x" the path is "/up/a%20b.txt", the folder "/up/" and the raw name
    // "a%20b.txt". A target without an origin form leaves all three empty, and a PUT is then
    // refused as outside the folder.
    const std::string path = origin ? origin->substr(0, origin->find('?')) : std::string();
    const std::size_t last = path.rfind('/');
    const std::string folder = last == std::string::npos ? std::string() : path.substr(0, last + 1);
    const std::string raw_name = last == std::string::npos ? std::string() : path.substr(last + 1);
    // Set before the first refusal, so that a refused PUT still shows the name it asked for.
    if (!form) name_ = PercentDecode(raw_name);
    // A form's post was taken for its address, the folder's own; a file names its folder.
    const bool in_folder =
        form || (!folder.empty() && DecodedTargetPath(folder) == DecodedTargetPath(place.path));
    if (place.folder == nullptr || !in_folder || IsCrossSite(head)) {
        return Refuse(reply, 403, "Forbidden", "Uploads are not taken here.");
    }
    if (busy) {
        return Refuse(reply, 429, "Too Many Requests",
                      "Too many uploads from this address just now; try again later.");
    }
    // A form's file names come with its parts, so the name checks below do not apply to it.
    if (form) return BeginForm(reply, head);
    const UploadName name = UploadNameFromTarget(raw_name);
    if (name.check != UploadNameCheck::kAccepted) {
        return Refuse(reply, 400, "Bad Request", "That file name is not taken.");
    }
    const BodyFraming framing = ReadBodyFraming(head);
    switch (framing.kind) {
        case BodyFraming::Kind::kLength:
        case BodyFraming::Kind::kChunked:
            break;
        case BodyFraming::Kind::kMissing:
            return Refuse(reply, 411, "Length Required",
                          "An upload needs a Content-Length or chunks.");
        case BodyFraming::Kind::kUnsupported:
            return Refuse(reply, 501, "Not Implemented",
                          "Only the chunked transfer coding is read.");
        case BodyFraming::Kind::kMalformed:
            return Refuse(reply, 400, "Bad Request", "The request cannot be read.");
    }
    // "If-None-Match: *" asks for the name or nothing.
    const std::optional<std::string_view> none_match = HeaderValue(head, "If-None-Match");
    if (none_match && *none_match == "*") renaming_ = UploadRenaming::kNever;
    body_.emplace(framing);
    // An announced size over the cap or the free space is refused here, before any of the body is
    // read.
    const UploadStep begun = place.folder->Begin(name.name, body_->Announced(), upload_);
    if (begun.kind != UploadStep::Kind::kOk) return Answer(reply, begun);
    // An empty body is at its end already and no Take need follow, so the empty file is stored
    // now.
    if (body_->state() == BodyStream::State::kEnd) return Store(reply);
    return Step::kMore;
}

UploadAnswer::Step UploadAnswer::Take(Reply& reply, std::string_view raw) {
    if (form_) {
        piece_.clear();
        const BodyStream::State state = body_->Add(raw, piece_);
        // The decoded bytes go to the reader before the body's state is judged, since the last of
        // them can arrive together with the end. An answer the form has reached by itself goes
        // first.
        if (const Step step = TakeForm(reply, piece_); step != Step::kMore) return step;
        if (state == BodyStream::State::kMalformed) {
            return Refuse(reply, 400, "Bad Request", "The request cannot be read.");
        }
        if (state == BodyStream::State::kEnd) {
            form_->Finish();
            return TakeForm(reply, {});
        }
        return Step::kMore;
    }
    // After a refusal the rest of the body may still arrive; it is dropped here and no second
    // answer is queued.
    if (!body_ || !upload_.InProgress()) return Step::kAnswered;
    const std::string_view piece = body_->Read(raw, piece_);
    // Asked after Read, which moves the body on. The piece is written before the state is acted
    // on, or the bytes arriving with the end would be missing from the file.
    const BodyStream::State state = body_->state();
    if (!piece.empty()) {
        const Step written = Answer(reply, upload_.Write(piece));
        if (written != Step::kMore) return written;
    }
    switch (state) {
        case BodyStream::State::kMore:
            return Step::kMore;
        case BodyStream::State::kEnd:
            return Store(reply);
        case BodyStream::State::kMalformed:
            break;
    }
    return Refuse(reply, 400, "Bad Request", "The request cannot be read.");
}

UploadAnswer::Step UploadAnswer::Finish(Reply& reply) {
    if (form_) {
        // A form cut short keeps the files it stored whole; the one it was sending is gone.
        if (body_->Finish() == BodyStream::State::kEnd) return TakeForm(reply, {});
        upload_.Abort();
        return Step::kCut;
    }
    if (!body_ || !upload_.InProgress()) return Step::kAnswered;
    if (body_->Finish() == BodyStream::State::kEnd) return Store(reply);
    upload_.Abort();
    return Step::kCut;
}

UploadAnswer::Step UploadAnswer::Store(Reply& reply) {
    // Finish syncs the data and then links the name, going on to numbered names while one is
    // taken, unless renaming_ is kNever, which gives kNameInUse at the first clash.
    const UploadFinish finished = upload_.Finish(renaming_);
    switch (finished.kind) {
        case UploadFinish::Kind::kStored:
            break;
        case UploadFinish::Kind::kNameInUse:
            return Refuse(reply, 409, "Conflict", "A file of that name is there already.");
        case UploadFinish::Kind::kNoFreeName:
            return Refuse(reply, 409, "Conflict", "Every alternative of that name is taken.");
        case UploadFinish::Kind::kFailed:
            return Refuse(reply, 500, "Internal Server Error", "The file could not be written.");
    }
    // This may be a numbered alternative of the name asked for, so the text and the Location are
    // both built from it.
    stored_ = finished.name;
    status_ = 201;
    framing_.Body(reply, 201, "Created", kNoticeType, stored_ + "\r\n",
                  "Location: " + UploadedFileAddress(*place_, stored_) + "\r\n");
    return Step::kAnswered;
}

UploadAnswer::Step UploadAnswer::BeginForm(Reply& reply, std::string_view head) {
    const std::optional<std::string_view> type = HeaderValue(head, "Content-Type");
    const std::optional<std::string> boundary = type ? ReadMultipartBoundary(*type) : std::nullopt;
    if (!boundary) return Refuse(reply, 400, "Bad Request", "The form cannot be read.");
    const BodyFraming framing = ReadBodyFraming(head);
    if (framing.kind != BodyFraming::Kind::kLength && framing.kind != BodyFraming::Kind::kChunked) {
        return Refuse(reply, 411, "Length Required", "An upload needs a Content-Length or chunks.");
    }
    name_ = "a form";
    boundary_ = *boundary;
    body_.emplace(framing);
    // The base is private, so the conversion has to happen inside a member; make_unique could not
    // do it. The reader calls back through this reference, so the object must stay where it is
    // while form_ lives.
    MultipartSink& sink = *this;
    form_ = std::make_unique<MultipartReader>(boundary_, sink);
    if (body_->state() == BodyStream::State::kEnd) {
        form_->Finish();
        return TakeForm(reply, {});
    }
    return Step::kMore;
}

UploadAnswer::Step UploadAnswer::TakeForm(Reply& reply, std::string_view data) {
    // Empty data just reads the state. Feed runs the callbacks below before it returns, so stop_
    // and token_seen_ are up to date afterwards.
    const MultipartReader::State state = data.empty() ? form_->state() : form_->Feed(data);
    // Checked before the reader's state, so that a file over the cap gets its 413 and not a
    // general 400. Files of the form that were stored earlier stay.
    if (stop_.status != 0) return Refuse(reply, stop_.status, stop_.reason, stop_.text);
    switch (state) {
        case MultipartReader::State::kIncomplete:
            return Step::kMore;
        case MultipartReader::State::kComplete:
            break;
        case MultipartReader::State::kMalformed:
        case MultipartReader::State::kHeadersTooLong:
        case MultipartReader::State::kTooManyParts:
        case MultipartReader::State::kFieldTooLong:
        case MultipartReader::State::kTruncated:
            return Refuse(reply, 400, "Bad Request", "The form cannot be read.");
    }
    // A file ahead of the token has already set stop_, so this catches a form that ends with
    // neither a token nor a named file.
    if (!token_seen_) return Refuse(reply, 403, "Forbidden", "The form is not the upload page's.");
    stored_ = stored_list_;
    status_ = 201;
    framing_.Body(reply, 201, "Created", "text/html; charset=utf-8",
                  BuildUploadResultPage(stored_names_));
    return Step::kAnswered;
}

// A status of 0 means go on; both Answer and the form's callbacks test for it.
UploadAnswer::Stop UploadAnswer::StopOf(const UploadStep& step) {
    switch (step.kind) {
        case UploadStep::Kind::kOk:
            return {};
        case UploadStep::Kind::kOverSizeCap:
            return {413, "Content Too Large", "The file is larger than this server takes."};
        case UploadStep::Kind::kReserveCrossed:
            return {507, "Insufficient Storage", "The server's disk is too full for the file."};
        case UploadStep::Kind::kFailed:
            break;
    }
    return {500, "Internal Server Error", "The file could not be written."};
}

void UploadAnswer::Field(const MultipartPart& part, std::string_view value) {
    // An empty token is ruled out first, or an empty field would match it.
    if (part.name == "token" && !place_->token.empty() && value == place_->token) {
        token_seen_ = true;
    }
}

void UploadAnswer::FileBegins(const MultipartPart& part) {
    // The reader may deliver more parts from the same piece after a stop; the first reason is kept
    // and no further file is begun.
    if (stop_.status != 0) return;
    // The page's token comes first in its form; a file before it is no post of that page.
    if (!token_seen_) {
        stop_ = {403, "Forbidden", "The form is not the upload page's."};
        return;
    }
    // An empty file input sends a part without a name; a browser of old sends a whole path.
    std::string_view sent = *part.filename;
    // For "C:\dir\a.txt" the last separator is at 6, so the name starts at 7. Without a separator,
    // npos + 1 wraps to 0 and the whole name stays.
    sent = sent.substr(std::min(sent.size(), sent.find_last_of("/\\") + 1));
    if (part.filename->empty()) return;
    const UploadName name = ChooseUploadName(sent);
    if (name.check != UploadNameCheck::kAccepted) {
        stop_ = {400, "Bad Request", "That file name is not taken."};
        return;
    }
    if (name_ == "a form") name_ = std::string(sent);
    // A part announces no size, so nothing is reserved yet; each Write checks the cap and the free
    // space for its own piece.
    stop_ = StopOf(place_->folder->Begin(name.name, std::nullopt, upload_));
    in_file_ = stop_.status == 0;
}

void UploadAnswer::FileData(std::string_view piece) {
    if (!in_file_ || stop_.status != 0) return;
    stop_ = StopOf(upload_.Write(piece));
    // Write has already aborted the upload, and clearing in_file_ keeps FileEnds from finishing
    // it.
    if (stop_.status != 0) in_file_ = false;
}

void UploadAnswer::FileEnds() {
    if (!in_file_) return;
    in_file_ = false;
    // If-None-Match is not read for a form, so a taken name leads to the next free one.
    const UploadFinish finished = upload_.Finish(UploadRenaming::kNextFreeName);
    if (finished.kind != UploadFinish::Kind::kStored) {
        stop_ = {500, "Internal Server Error", "The file could not be written."};
        return;
    }
    if (!stored_list_.empty()) stored_list_ += ", ";
    stored_list_ += finished.name;
    // Kept apart from the joined text as well, because a name may itself contain a comma and the
    // result page needs them one by one.
    stored_names_.push_back(finished.name);
}

}  // namespace qv
