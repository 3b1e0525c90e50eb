// The answers with a file of the server directory.
#include "server/answer/file_answer.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "server/answer/html_data.h"
#include "server/http/byte_range.h"
#include "server/http/http_headers.h"
#include "server/http/upload_name.h"
#include "support/text.h"

namespace qv {

void AnswerNotFound(AnswerScope& scope, const AnswerFraming& framing, bool with_notice) {
    std::string body;
    if (with_notice) body.append(kDefaultPageNotice).append(kCrLf);
    body.append(scope.parts.state.NotFoundPage).append(kCrLf);
    framing.Body(scope.reply, 404, "Not Found", kHtmlPage, std::move(body));
}

// Only pages read whole are filled, so a large or binary file goes out exactly as stored.
std::string FilledPage(AnswerScope& scope, std::string text, bool count_hit) {
    const AnswerParts& parts = scope.parts;
    if (IsOn(parts.options.Counter)) {
        text = count_hit ? parts.hit_counter.Apply(std::move(text), parts.application_directory)
                         : parts.hit_counter.Preview(std::move(text), parts.application_directory);
    }
    return ReplaceNoCase(std::move(text), "$ip", scope.site.PageAddress());
}

namespace {

std::string_view LastComponent(std::string_view name) {
    return name.substr(std::min(name.size(), name.find_last_of("/\\") + 1));
}

void AnswerPage(AnswerScope& scope, const AnswerFraming& framing, const std::string& name,
                std::string content) {
    // A HEAD shows what a GET would get, without counting a hit.
    std::string text = FilledPage(scope, std::move(content), framing.WithBody());
    if (framing.Framed()) {
        const std::string_view type = scope.parts.media_types.TypeOf(name);
        std::string content_type(type);
        if (type.starts_with("text/")) content_type.append("; charset=").append(PageCharset(text));
        framing.Head(scope.reply, 200, "OK", content_type, text.size() + kCrLf.size(),
                     "Cache-Control: no-cache\r\n");
    }
    if (!framing.WithBody()) return;
    // The line end goes as a piece of its own, so a large page is not copied to grow by two
    // bytes; both pieces leave in one write.
    scope.reply.Text(std::move(text));
    scope.reply.Text(std::string(kCrLf));
}

// A visitor's upload goes back as it came: no placeholder is filled and no line end follows, and
// one a browser would show as a page of the site is offered as a download.
void AnswerUploadedPage(AnswerScope& scope, const AnswerFraming& framing, const std::string& name,
                        std::string content) {
    std::string extra = "Cache-Control: no-cache\r\n";
    if (NeedsAttachment(name)) extra += AttachmentHeader(LastComponent(name));
    framing.Head(scope.reply, 200, "OK", scope.parts.media_types.TypeOf(name), content.size(),
                 extra);
    if (framing.WithBody()) scope.reply.Text(std::move(content));
}

// Sent exactly as stored: no placeholder is filled and no line end follows.
void AnswerStoredFile(AnswerScope& scope, const AnswerFraming& framing, const std::string& name,
                      ServedFile file) {
    if (!framing.Framed()) {
        scope.reply.FileRange(std::move(file.fd), file.size, 0);
        return;
    }
    const std::string_view type = scope.parts.media_types.TypeOf(name);
    const std::string disposition =
        IsUploadedPage(scope.parts.upload_place, name) && NeedsAttachment(name)
            ? AttachmentHeader(LastComponent(name))
            : std::string();
    const std::optional<std::string_view> asked = HeaderValue(scope.request_text, "Range");
    const ByteRange range = asked ? ChooseByteRange(*asked, file.size) : ByteRange{};
    const std::string size = std::to_string(file.size);
    switch (range.kind) {
        case ByteRange::Kind::kUnsatisfiable:
            framing.Body(scope.reply, 416, "Range Not Satisfiable", type, std::string(),
                         "Content-Range: bytes */" + size + "\r\n");
            return;
        case ByteRange::Kind::kPartial: {
            const std::string content_range =
                "Content-Range: bytes " + std::to_string(range.first) + "-" +
                std::to_string(range.first + range.length - 1) + "/" + size + "\r\n";
            framing.Head(scope.reply, 206, "Partial Content", type,
                         static_cast<unsigned long long>(range.length),
                         "Accept-Ranges: bytes\r\n" + content_range + disposition);
            if (framing.WithBody())
                scope.reply.FileRange(std::move(file.fd), range.length, range.first);
            return;
        }
        case ByteRange::Kind::kWhole:
            break;
    }
    framing.Head(scope.reply, 200, "OK", type, static_cast<unsigned long long>(file.size),
                 "Accept-Ranges: bytes\r\n" + disposition);
    if (framing.WithBody()) scope.reply.FileRange(std::move(file.fd), file.size, 0);
}

}  // namespace

AnswerOutcome AnswerFile(AnswerScope& scope, const AnswerFraming& framing, const std::string& name,
                         ServedFile file) {
    switch (file.kind) {
        case ServedFile::Kind::kMissing:
            AnswerNotFound(scope, framing, name == scope.parts.state.DefaultPage);
            return AnswerOutcome::kSent;
        case ServedFile::Kind::kUnreadable:
            framing.Refuse(scope.reply, 403, "Forbidden", "The file cannot be read.");
            return AnswerOutcome::kSent;
        case ServedFile::Kind::kNoDescriptor:
            return AnswerOutcome::kNoDescriptor;
        case ServedFile::Kind::kPage:
            if (IsUploadedPage(scope.parts.upload_place, name)) {
                AnswerUploadedPage(scope, framing, name, std::move(file.content));
            } else {
                AnswerPage(scope, framing, name, std::move(file.content));
            }
            return AnswerOutcome::kSent;
        case ServedFile::Kind::kBinary:
        case ServedFile::Kind::kLarge:
            AnswerStoredFile(scope, framing, name, std::move(file));
            return AnswerOutcome::kSent;
    }
    return AnswerOutcome::kSent;
}

}  // namespace qv
