// How an answer is framed: bare, its body as it is, or with a status line and headers first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/answer/reply.h"
#include "server/http/http_headers.h"

namespace qv {

class AnswerFraming {
  public:
    // The framing of the answers without headers: no head, always a body, never a range.
    static AnswerFraming Bare() { return AnswerFraming(); }
    // The framing of the answer to `line`: its version (HTTP/1.0 stays, anything else is answered
    // as HTTP/1.1), and no body for a HEAD.
    static AnswerFraming Of(const HttpRequestLine& line);

    bool Framed() const { return framed_; }
    // Whether the body follows the head; a HEAD shows only what a GET would get.
    bool WithBody() const { return with_body_; }

    // Queues the status line and headers; nothing when bare. Without `length` the close ends the
    // body; `extra` holds whole header lines beyond the standard ones.
    void Head(Reply& reply, int status, std::string_view reason, std::string_view type,
              std::optional<unsigned long long> length, std::string_view extra = {}) const;
    // The head, then `body` unless the framing leaves the body out.
    void Body(Reply& reply, int status, std::string_view reason, std::string_view type,
              std::string body, std::string_view extra = {}) const;
    // An answer that refuses, or redirects: framed, the status with a short page of its own that
    // says `text`; bare, which has no status to tell it, a line end alone.
    void Refuse(Reply& reply, int status, std::string_view reason, std::string_view text,
                std::string_view extra = {}) const;

  private:
    AnswerFraming() = default;

    bool framed_ = false;
    bool with_body_ = true;
    std::string version_;
};

// The media type of the answers' own pages.
inline constexpr std::string_view kHtmlPage = "text/html; charset=windows-1252";
inline constexpr std::string_view kCrLf = "\r\n";

}  // namespace qv
