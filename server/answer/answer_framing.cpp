// The framing of answers.
#include "server/answer/answer_framing.h"

#include <ctime>
#include <utility>

namespace qv {
namespace {

// A short page of its own for the answers that have no page of the site.
std::string ShortPage(int status, std::string_view reason, std::string_view text) {
    // With status 404 and reason "Not Found" the title is "404 Not Found", shown both as the page
    // title and as its heading.
    const std::string title = std::to_string(status) + " " + std::string(reason);
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" +
           std::string(text) + "</p></body></html>\r\n";
}

}  // namespace

AnswerFraming AnswerFraming::Of(const HttpRequestLine& line) {
    AnswerFraming framing;
    framing.framed_ = true;
    // The comparison is exact, so a method spelled "head" still gets a body.
    framing.with_body_ = line.method != "HEAD";
    framing.version_ = line.version == "HTTP/1.0" ? "HTTP/1.0" : "HTTP/1.1";
    return framing;
}

// `extra` is inserted verbatim two characters before the end, so each of its lines must bring its
// own CR LF.
void AnswerFraming::Head(Reply& reply, int status, std::string_view reason, std::string_view type,
                         std::optional<unsigned long long> length, std::string_view extra) const {
    if (!framed_) return;
    AnswerHead head(version_, status, reason);
    if (!type.empty()) head.Add("Content-Type", type);
    // This tests presence, not value: a length of 0 is still passed to `Finish`, as for an empty
    // body.
    std::string text = length ? head.Finish(*length, std::time(nullptr))
                              : head.FinishWithoutLength(std::time(nullptr));
    // The extra headers go before the empty line that ends the head.
    if (!extra.empty()) text.insert(text.size() - kCrLf.size(), extra);
    reply.Text(std::move(text));
}

void AnswerFraming::Body(Reply& reply, int status, std::string_view reason, std::string_view type,
                         std::string body, std::string_view extra) const {
    // The head is queued first and takes the size before `body` is moved from; a HEAD thus still
    // states the length of the body it leaves out.
    Head(reply, status, reason, type, body.size(), extra);
    if (with_body_) reply.Text(std::move(body));
}

void AnswerFraming::Refuse(Reply& reply, int status, std::string_view reason, std::string_view text,
                           std::string_view extra) const {
    if (!framed_) {
        reply.Text(std::string(kCrLf));
        return;
    }
    Body(reply, status, reason, kHtmlPage, ShortPage(status, reason, text), extra);
}

}  // namespace qv
