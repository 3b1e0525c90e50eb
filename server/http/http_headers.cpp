// Request lines, request headers and answer heads.
#include "server/http/http_headers.h"

#include <array>
#include <cstdio>

#include "server/http/percent_decoding.h"

namespace qv {
namespace {

// Reads the text at the start of an HTTP request and writes the text at the start of an answer.
// The request line is split into owned strings, while the header fields are walked in place, one
// line at a time, and a lookup by name repeats that walk from the top. What the walk and the
// lookup return are views into the request text, so that text must outlive them. An answer is
// built the other way round: status line first, then fields in the order added, then one finishing
// call that hands the text over.
constexpr std::string_view kCrLf = "\r\n";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<HttpRequestLine> ReadHttpRequestLine(std::string_view request_text) {
    // Without a line feed, find gives npos and the whole text is taken as the line.
    std::string_view line = request_text.substr(0, request_text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t first_blank = line.find(' ');
    const std::size_t last_blank = line.rfind(' ');
    // Equal positions mean a single blank, so only two words; a blank at 0 would leave the method
    // empty.
    if (first_blank == std::string_view::npos || first_blank == 0 || last_blank == first_blank) {
        return std::nullopt;
    }
    const std::string_view method = line.substr(0, first_blank);
    const std::string_view target = line.substr(first_blank + 1, last_blank - first_blank - 1);
    const std::string_view version = line.substr(last_blank + 1);
    // Since the target runs from the first blank to the last, extra blanks end up in it: "GET  /a
    // HTTP/1.1" gives " /a" and is refused here.
    if (target.empty() || target.find(' ') != std::string_view::npos) return std::nullopt;
    // The size is tested first, which keeps the indexes 5 to 7 in range.
    if (version.size() != 8 || !version.starts_with("HTTP/") || !IsDigit(version[5]) ||
        version[6] != '.' || !IsDigit(version[7])) {
        return std::nullopt;
    }
    return HttpRequestLine{std::string(method), std::string(target), std::string(version)};
}

bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// The request line is passed over: the head's fields begin after its line end.
HeadLines::HeadLines(std::string_view request_text)
    : text_(request_text), at_(request_text.find('\n')) {}

std::optional<std::string_view> HeadLines::Next() {
    // `at_` is the place of the line feed before the next line; npos means the end and stays so,
    // so further calls keep returning nothing.
    if (at_ == std::string_view::npos) return std::nullopt;
    const std::size_t start = at_ + 1;
    at_ = text_.find('\n', start);
    // A last line with no line feed is still given out, and the call after it finds npos.
    std::string_view line =
        text_.substr(start, at_ == std::string_view::npos ? std::string_view::npos : at_ - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The empty line ends the head; what follows is the body.
    if (line.empty()) {
        at_ = std::string_view::npos;
        return std::nullopt;
    }
    return line;
}

// The first match wins. The name is compared up to the colon untrimmed, so "Host : x" does not
// match "Host".
std::optional<std::string_view> HeaderValue(std::string_view request_text, std::string_view name) {
    HeadLines lines(request_text);
    while (const std::optional<std::string_view> line = lines.Next()) {
        const std::size_t colon = line->find(':');
        if (colon != std::string_view::npos && EqualNoCaseAscii(line->substr(0, colon), name)) {
            return Trimmed(line->substr(colon + 1));
        }
    }
    return std::nullopt;
}

std::string HttpDate(std::time_t when) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The result is an empty string when the time cannot be broken down. tm_year counts from 1900,
    // so 94 prints as 1994, and tm_mon from 0, which fits the table's index.
    std::tm utc{};
    if (gmtime_r(&when, &utc) == nullptr) return {};
    std::array<char, 96> text{};
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kDays.at(static_cast<std::size_t>(utc.tm_wday)), utc.tm_mday,
                  kMonths.at(static_cast<std::size_t>(utc.tm_mon)), utc.tm_year + 1900, utc.tm_hour,
                  utc.tm_min, utc.tm_sec);
    return text.data();
}

// Each replaced byte gives one "_", so a two-byte UTF-8 letter becomes "__". Control bytes are
// replaced too, so no CR or LF of the name reaches the header line.
std::string AttachmentDisposition(std::string_view file_name) {
    std::string plain;
    plain.reserve(file_name.size());
    bool exact = true;
    for (const char c : file_name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
        plain += kept ? c : '_';
        exact = exact && kept;
    }
    std::string value = "attachment; filename=\"" + plain + "\"";
    if (exact) return value;
    // The extended form takes no "/" as it is, which the path encoding keeps.
    std::string encoded;
    for (const char c : PercentEncode(file_name)) {
        if (c == '/') {
            encoded += "%2F";
        } else {
            encoded += c;
        }
    }
    return value + "; filename*=UTF-8''" + encoded;
}

AnswerHead::AnswerHead(std::string_view version, int status, std::string_view reason) {
    text_.reserve(256);
    text_.append(version).append(" ").append(std::to_string(status)).append(" ").append(reason);
    text_.append(kCrLf);
}

// Name and value are written as given, so neither may hold a line end. Returning the builder lets
// calls be chained.
AnswerHead& AnswerHead::Add(std::string_view name, std::string_view value) {
    text_.append(name).append(": ").append(value).append(kCrLf);
    return *this;
}

std::string AnswerHead::Finish(unsigned long long content_length, std::time_t now) {
    Add("Content-Length", std::to_string(content_length));
    return FinishWithoutLength(now);
}

// The text is moved out, so the builder is spent afterwards: add every field before, and call just
// one of the two finishing methods, once.
std::string AnswerHead::FinishWithoutLength(std::time_t now) {
    Add("Date", HttpDate(now));
    Add("Connection", "close");
    text_.append(kCrLf);
    return std::move(text_);
}

}  // namespace qv
