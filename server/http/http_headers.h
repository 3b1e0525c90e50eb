// The request line and headers of a standard HTTP request, and the status line and headers of
// its answer.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The first line of a request that ends with an HTTP version: "METHOD target HTTP/x.y".
struct HttpRequestLine {
    std::string method;
    std::string target;
    std::string version;
};

// Reads the first line of `request_text`; nothing when it is not three words separated by single
// blanks whose last is "HTTP/" with a digit, a "." and a digit.
std::optional<HttpRequestLine> ReadHttpRequestLine(std::string_view request_text);

// Whether `a` and `b` are the same but for ASCII letter case, as field names and codings compare.
bool EqualNoCaseAscii(std::string_view a, std::string_view b);

// The lines of the head that begins a request's text, one at a time: those after the request
// line, up to the empty line that ends the head, each without its CR LF or LF.
class HeadLines {
  public:
    explicit HeadLines(std::string_view request_text);
    // The next line of the head; nothing once the head has ended or the text has run out.
    std::optional<std::string_view> Next();

  private:
    std::string_view text_;
    std::size_t at_;
};

// The value of the first header `name` (in any letter case) in the head of `request_text`,
// without the blanks around it; nothing when the head has no such header.
std::optional<std::string_view> HeaderValue(std::string_view request_text, std::string_view name);

// `when` in the form of RFC 9110, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t when);

// The value of a "Content-Disposition" header that has the body saved as `file_name` (UTF-8):
// `attachment; filename="..."`, where a byte outside visible ASCII, a quote or a backslash stands
// as "_", and when any did, the exact name after it as `filename*=UTF-8''...`, percent-encoded.
std::string AttachmentDisposition(std::string_view file_name);

// Builds the status line and headers of an answer, ending with the empty line.
class AnswerHead {
  public:
    AnswerHead(std::string_view version, int status, std::string_view reason);
    AnswerHead& Add(std::string_view name, std::string_view value);
    // Adds "Content-Length", "Date" and "Connection: close" and ends the head.
    std::string Finish(unsigned long long content_length, std::time_t now);
    // The same without "Content-Length", for a body whose end the close marks.
    std::string FinishWithoutLength(std::time_t now);

  private:
    std::string text_;
};

}  // namespace qv
