// Tests of request gathering: when a connection's data holds a whole request, the limits on its
// size, and that the split of the data into arrivals does not matter.
#include "server/http/request_gathering.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include "server/gathering_rules.h"

namespace qv {
namespace {

struct GatherCase {
    const char* name;
    std::string text;
    GatherState expected;
};

GatherState StateOfOnePiece(std::string_view text, GatherLimits limits = {}) {
    RequestGatherer gatherer(limits);
    return gatherer.Add(text);
}

void ExpectStates(std::initializer_list<GatherCase> cases, GatherLimits limits = {}) {
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StateOfOnePiece(row.text, limits), row.expected);
    }
}

constexpr auto kIncomplete = GatherState::kIncomplete;
constexpr auto kComplete = GatherState::kComplete;
constexpr auto kOverCap = GatherState::kOverCap;
constexpr auto kRefused = GatherState::kRefused;

// A form post with headers and form data, in both kinds of line end.
const std::string kPostCrLf =
    "POST /guestbook.cgi HTTP/1.0\r\nHost: x\r\nContent-Length: 12\r\n\r\nname=ab&c=de";
const std::string kPostLf =
    "POST /guestbook.cgi HTTP/1.0\nHost: x\nContent-Length: 12\n\nname=ab&c=de";

TEST(RequestGatherer, HeadEndsAtEmptyLine) {
    ExpectStates({
        {"CR LF CR LF", "GET / HTTP/1.0\r\n\r\n", kComplete},
        {"LF LF", "GET / HTTP/1.0\n\n", kComplete},
        {"after headers", "GET / HTTP/1.0\r\nHost: x\r\nAccept: */*\r\n\r\n", kComplete},
        {"request line only", "GET / HTTP/1.0", kIncomplete},
        {"one line end", "GET / HTTP/1.0\r\n", kIncomplete},
        {"header not yet ended", "GET / HTTP/1.0\r\nHost: x\r\n", kIncomplete},
        {"last LF missing", "GET / HTTP/1.0\r\nHost: x\r\n\r", kIncomplete},
        {"CR followed by text", "GET / HTTP/1.0\r\n\rX\r\n", kIncomplete},
        {"line ends apart", "GET / HTTP/1.0\r\nA\r\nB\nC\n", kIncomplete},
    });
}

TEST(RequestGatherer, WaitsForFormDataAnnouncedByContentLength) {
    ExpectStates({
        {"none arrived", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\n", kIncomplete},
        {"part arrived", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nab", kIncomplete},
        {"all arrived", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", kComplete},
        {"zero announced", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", kComplete},
        {"after other headers", "POST / HTTP/1.0\r\nHost: x\r\nContent-Length: 3\r\nA: b\r\n\r\nab",
         kIncomplete},
        {"LF line ends", "POST / HTTP/1.0\nContent-Length: 3\n\nab", kIncomplete},
        {"lower-case name", "POST / HTTP/1.0\r\ncontent-length: 3\r\n\r\nab", kIncomplete},
        {"upper-case name", "POST / HTTP/1.0\r\nCONTENT-LENGTH: 3\r\n\r\nab", kIncomplete},
        {"no space", "POST / HTTP/1.0\r\nContent-Length:3\r\n\r\nab", kIncomplete},
        {"spaces and tabs", "POST / HTTP/1.0\r\nContent-Length: \t \t3\r\n\r\nab", kIncomplete},
        {"leading zeros", "POST / HTTP/1.0\r\nContent-Length: 003\r\n\r\nab", kIncomplete},
        {"several digits", "POST / HTTP/1.0\r\nContent-Length: 12\r\n\r\nabcdefghijk", kIncomplete},
        // The announcement counts only as a header of its own, inside the head.
        {"not at line start", "POST / HTTP/1.0\r\nX-Content-Length: 3\r\n\r\n", kComplete},
        {"indented", "POST / HTTP/1.0\r\n Content-Length: 3\r\n\r\n", kComplete},
        {"inside the form data", "POST / HTTP/1.0\r\n\r\nContent-Length: 30\r\n\r\n", kComplete},
    });
}

TEST(RequestGatherer, FormDataLongerThanAnnouncedIsCompleteAndTakenWhole) {
    const std::string text = "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabcdef\r\nmore";
    RequestGatherer gatherer;
    EXPECT_EQ(gatherer.Add(text), kComplete);
    EXPECT_EQ(gatherer.Take(), text);
}

// Feeds `text` one byte at a time: every byte before the last leaves the request incomplete.
TEST(RequestGatherer, OneByteAtATimeCompletesOnLastByte) {
    for (const std::string& text : {kPostCrLf, kPostLf, std::string("GET / HTTP/1.0\r\n\r\n")}) {
        SCOPED_TRACE(testing::PrintToString(text));
        RequestGatherer gatherer;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            ASSERT_EQ(gatherer.Add(text.substr(i, 1)), kIncomplete) << "after byte " << i;
        }
        EXPECT_EQ(gatherer.Add(text.substr(text.size() - 1)), kComplete);
        EXPECT_EQ(gatherer.Take(), text);
    }
}

// Splits at every byte boundary: the state after the first piece is that of the same text in one
// piece, and the whole arrives complete and is taken as it was sent.
TEST(RequestGatherer, EveryTwoPieceSplitGivesTheSameResult) {
    for (const std::string& text : {kPostCrLf, kPostLf}) {
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(text) << " cut at " << cut);
            const std::string first = text.substr(0, cut);
            RequestGatherer gatherer;
            EXPECT_EQ(gatherer.Add(first), StateOfOnePiece(first));
            EXPECT_EQ(gatherer.Add(text.substr(cut)), kComplete);
            EXPECT_EQ(gatherer.Take(), text);
        }
    }
}

// The empty line that ends the head may be spread over three arrivals in any way.
TEST(RequestGatherer, LineEndSplitAcrossArrivalsIsFound) {
    for (const std::string text :
         {"GET / HTTP/1.0\r\nHost: x\r\n\r\n", "GET / HTTP/1.0\nHost: x\n\n"}) {
        for (std::size_t a = 0; a <= text.size(); ++a) {
            for (std::size_t b = a; b <= text.size(); ++b) {
                SCOPED_TRACE(testing::Message()
                             << testing::PrintToString(text) << " cuts at " << a << ", " << b);
                RequestGatherer gatherer;
                gatherer.Add(text.substr(0, a));
                gatherer.Add(text.substr(a, b - a));
                EXPECT_EQ(gatherer.Add(text.substr(b)), kComplete);
                EXPECT_EQ(gatherer.Take(), text);
            }
        }
    }
}

// A head of the full default 64 KiB, made of many header lines and fed one byte at a time, is
// gathered in time linear in its length.
TEST(RequestGatherer, LongHeadFedByteByByteIsFast) {
    const std::size_t cap = GatherLimits{}.head_cap;
    std::string text = "GET / HTTP/1.0\r\n";
    while (text.size() + std::size_t{2} * 20 + 2 <= cap) text += "X-Filler: abcdefgh\r\n";
    const std::size_t last_line = cap - 2 - text.size();
    text += "X-Last: " + std::string(last_line - 10, 'y') + "\r\n\r\n";
    ASSERT_EQ(text.size(), cap);

    const auto start = std::chrono::steady_clock::now();
    RequestGatherer gatherer;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        ASSERT_EQ(gatherer.Add(std::string_view(text).substr(i, 1)), kIncomplete) << "byte " << i;
    }
    EXPECT_EQ(gatherer.Add(std::string_view(text).substr(text.size() - 1)), kComplete);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    EXPECT_EQ(gatherer.Take(), text);
}

TEST(RequestGatherer, FinishMakesWhateverWasGatheredComplete) {
    const GatherCase cases[] = {
        {"nothing", "", kIncomplete},
        {"part of the request line", "GE", kComplete},
        {"head without its end", "GET / HTTP/1.0\r\nHost: x\r\n", kComplete},
        {"part of the form data", "POST / HTTP/1.0\r\nContent-Length: 9\r\n\r\nab", kComplete},
        {"whole request", "GET / HTTP/1.0\r\n\r\n", kComplete},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RequestGatherer gatherer;
        gatherer.Add(row.text);
        EXPECT_EQ(gatherer.Finish(), row.expected);
        EXPECT_EQ(gatherer.Take(), row.text);
    }
}

TEST(RequestGatherer, TakeStartsAfresh) {
    RequestGatherer gatherer(GatherLimits{.head_cap = 40, .body_cap = 10});
    EXPECT_EQ(gatherer.Add("POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nab"), kIncomplete);
    EXPECT_EQ(gatherer.Take(), "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nab");
    EXPECT_TRUE(gatherer.Empty());
    EXPECT_EQ(gatherer.Finish(), kIncomplete);

    // Neither the head's end nor the announced length carries over into the next request.
    EXPECT_EQ(gatherer.Add("GET / HTTP/1.0\r\n"), kIncomplete);
    EXPECT_EQ(gatherer.Add("\r\n"), kComplete);
    EXPECT_EQ(gatherer.Take(), "GET / HTTP/1.0\r\n\r\n");

    // An over-cap request does not carry over either, and the limits are kept.
    EXPECT_EQ(gatherer.Add(std::string(41, 'x')), kOverCap);
    gatherer.Take();
    EXPECT_EQ(gatherer.Add(std::string(40, 'x')), kIncomplete);
    EXPECT_EQ(gatherer.Add("x"), kOverCap);
}

TEST(RequestGatherer, HeadOverItsCapIsRefused) {
    const GatherLimits limits{.head_cap = 32, .body_cap = 10};
    const std::string line = "GET /a HTTP/1.0\r\n";  // 17 bytes
    ExpectStates(
        {
            {"no end, at the cap", std::string(32, 'x'), kIncomplete},
            {"no end, past the cap", std::string(33, 'x'), kOverCap},
            {"ends at the cap", line + std::string(11, 'h') + "\r\n\r\n", kComplete},
            {"ends past the cap", line + std::string(12, 'h') + "\r\n\r\n", kOverCap},
            {"LF end at the cap", line + std::string(13, 'h') + "\n\n", kComplete},
            {"LF end past the cap", line + std::string(14, 'h') + "\n\n", kOverCap},
            // Only the head counts towards the head cap.
            {"form data past it", "P / 1\r\nContent-Length: 9\r\n\r\n123456789", kComplete},
        },
        limits);

    // Fed byte by byte, the head is refused on the first byte past the cap.
    RequestGatherer gatherer(limits);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(gatherer.Add("x"), kIncomplete) << "byte " << i;
    EXPECT_EQ(gatherer.Add("x"), kOverCap);
}

TEST(RequestGatherer, AnnouncedLengthOverItsCapIsRefused) {
    const GatherLimits limits{.head_cap = 1024, .body_cap = 10};
    ExpectStates(
        {
            {"at the cap", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\n", kIncomplete},
            {"past the cap", "POST / HTTP/1.0\r\nContent-Length: 11\r\n\r\n", kOverCap},
            {"far past the cap", "POST / HTTP/1.0\r\nContent-Length: 4294967297\r\n\r\n", kOverCap},
            {"out of range", "POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n",
             kOverCap},
        },
        limits);
}

TEST(RequestGatherer, DefaultCapsAre64KiBHeadAnd1MiBFormData) {
    const std::string line = "POST / HTTP/1.0\r\n";
    const auto head_of = [&](std::size_t size) {
        return line + std::string(size - line.size() - 4, 'h') + "\r\n\r\n";
    };
    ExpectStates({
        {"head at 64 KiB", head_of(std::size_t{64} * 1024), kComplete},
        {"head past 64 KiB", head_of(64 * 1024 + 1), kOverCap},
        {"form data at 1 MiB", line + "Content-Length: 1048576\r\n\r\n", kIncomplete},
        {"form data past 1 MiB", line + "Content-Length: 1048577\r\n\r\n", kOverCap},
    });

    RequestGatherer gatherer;
    ASSERT_EQ(gatherer.Add(line + "Content-Length: 1048576\r\n\r\n"), kIncomplete);
    EXPECT_EQ(gatherer.Add(std::string(1024 * 1024 - 1, 'a')), kIncomplete);
    EXPECT_EQ(gatherer.Add("a"), kComplete);
}

TEST(RequestGatherer, OverCapStaysOverCap) {
    RequestGatherer gatherer(GatherLimits{.head_cap = 64, .body_cap = 10});
    ASSERT_EQ(gatherer.Add("POST / HTTP/1.0\r\nContent-Length: 11\r\n\r\n"), kOverCap);
    EXPECT_EQ(gatherer.Add("12345678901"), kOverCap);
    EXPECT_EQ(gatherer.Finish(), kOverCap);

    RequestGatherer head_gatherer(GatherLimits{.head_cap = 8, .body_cap = 10});
    ASSERT_EQ(head_gatherer.Add("GET /abc"), kIncomplete);
    ASSERT_EQ(head_gatherer.Add(" HTTP/1.0"), kOverCap);
    EXPECT_EQ(head_gatherer.Add("\r\n\r\n"), kOverCap);
    EXPECT_EQ(head_gatherer.Finish(), kOverCap);
}

// Only a guestbook submission waits for the form data its head announces; every other request is
// whole once its head has ended. The guestbook flag counts as it stands when the head ends.
TEST(RequestGatherer, OnlyAGuestbookSubmissionWaitsForItsFormData) {
    ServerOptions options;
    options.Guestbook = 1;
    const GatherLimits limits{.head_cap = 1024, .body_cap = 10};
    const std::string announced = "Content-Length: 10\r\n\r\n";
    const struct {
        const char* name;
        int guestbook;
        std::string text;
        GatherState expected;
    } rows[] = {
        {"a get", 1, "GET / HTTP/1.0\r\n" + announced, kComplete},
        {"a post of a page", 1, "POST /index.html HTTP/1.0\r\n" + announced, kComplete},
        {"an unread method", 1, "HEAD /guestbook.cgi HTTP/1.0\r\n" + announced, kComplete},
        {"a submission", 1, "POST /guestbook.cgi HTTP/1.0\r\n" + announced, kIncomplete},
        {"a submission by get", 1, "GET /GUESTBOOK.CGI HTTP/1.0\r\n" + announced, kIncomplete},
        {"a whole submission", 1, "POST /guestbook.cgi HTTP/1.0\r\n" + announced + "0123456789",
         kComplete},
        {"a submission with the guestbook off", 0, "POST /guestbook.cgi HTTP/1.0\r\n" + announced,
         kComplete},
        {"a greyed guestbook", 2, "POST /guestbook.cgi HTTP/1.0\r\n" + announced, kComplete},
        // The cap still bounds what any request may announce.
        {"a get over the cap", 1, "GET / HTTP/1.0\r\nContent-Length: 11\r\n\r\n", kOverCap},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        options.Guestbook = row.guestbook;
        RequestGatherer gatherer(limits, GuestbookSubmissionsOnly(options));
        EXPECT_EQ(gatherer.Add(row.text), row.expected);
    }

    // The flag is read when the head ends, and the rule outlives a taken request.
    options.Guestbook = 0;
    RequestGatherer gatherer(limits, GuestbookSubmissionsOnly(options));
    EXPECT_EQ(gatherer.Add("POST /guestbook.cgi HTTP/1.0\r\n"), kIncomplete);
    options.Guestbook = 1;
    EXPECT_EQ(gatherer.Add(announced), kIncomplete);
    gatherer.Take();
    EXPECT_EQ(gatherer.Add("POST /guestbook.cgi HTTP/1.0\r\n" + announced), kIncomplete);
    gatherer.Take();
    EXPECT_EQ(gatherer.Add("POST /index.html HTTP/1.0\r\n" + announced), kComplete);
}

// With the transfer coding read (headers on, a request line with a version), a chunked
// submission is decoded and taken as its head and its data; a request that needs no form data is
// whole at its head's end; other codings and broken framing are refused, and the headers off keep
// Transfer-Encoding unread as before.
TEST(RequestGatherer, ReadsTheTransferCodingOfRequestsWithHeaders) {
    ServerOptions options;
    options.Guestbook = 1;
    // The framing around the data has a cap of the same size.
    const GatherLimits limits{.head_cap = 1024, .body_cap = 32};
    const std::string post = "POST /guestbook.cgi HTTP/1.1\r\nHost: x\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
    const std::string body = "5;x=1\r\nname=\r\n3\r\nab&\r\n0\r\nT: 1\r\n\r\n";
    const struct {
        const char* name;
        int headers;
        std::string text;
        GatherState state;
        BodyRefusal refusal;
        std::string taken;  // empty: the text as sent
    } rows[] = {
        {"a chunked submission", 1, post + chunked + body, kComplete, BodyRefusal::kNone,
         post + chunked + "name=ab&"},
        {"its data in part", 1, post + chunked + "5\r\nna", kIncomplete, BodyRefusal::kNone,
         post + chunked + "na"},
        {"without its trailer end", 1, post + chunked + "0\r\n", kIncomplete, BodyRefusal::kNone,
         post + chunked},
        {"chunks win over a length past the cap", 1,
         post + "Content-Length: 99999\r\n" + chunked + body, kComplete, BodyRefusal::kNone,
         post + "Content-Length: 99999\r\n" + chunked + "name=ab&"},
        {"a get is whole at its head", 1, "GET / HTTP/1.1\r\n" + chunked + "5\r\nab", kComplete,
         BodyRefusal::kNone, ""},
        // Nothing of a refused body is kept.
        {"another coding", 1, post + "Transfer-Encoding: gzip\r\n\r\nxyz", kRefused,
         BodyRefusal::kUnsupportedCoding, post + "Transfer-Encoding: gzip\r\n\r\n"},
        {"a list of codings", 1, post + "Transfer-Encoding: gzip, chunked\r\n\r\n", kRefused,
         BodyRefusal::kUnsupportedCoding, ""},
        {"another coding on a get", 1, "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
         kRefused, BodyRefusal::kUnsupportedCoding, ""},
        {"a blank before the colon", 1, post + "Transfer-Encoding : chunked\r\n\r\n", kRefused,
         BodyRefusal::kMalformed, ""},
        {"a malformed size", 1, post + chunked + "5x\r\nname=\r\n0\r\n\r\n", kRefused,
         BodyRefusal::kMalformed, post + chunked},
        {"data past the cap", 1, post + chunked + "10\r\nname=abcdefghijk\r\n11\r\n", kRefused,
         BodyRefusal::kTooLarge, post + chunked + "name=abcdefghijk"},
        {"headers off", 0, post + chunked + "5\r\n", kComplete, BodyRefusal::kNone, ""},
        {"no version", 1, "POST /guestbook.cgi \r\n" + chunked + "5\r\n", kComplete,
         BodyRefusal::kNone, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        options.Headers = row.headers;
        RequestGatherer gatherer(limits, GuestbookSubmissionsOnly(options),
                                 HttpRequestsOnly(options));
        EXPECT_EQ(gatherer.Add(row.text), row.state);
        EXPECT_EQ(gatherer.Refusal(), row.refusal);
        EXPECT_EQ(gatherer.Take(), row.taken.empty() ? row.text : row.taken);
        // Neither the coding nor the refusal carries over into the next request.
        EXPECT_EQ(gatherer.Refusal(), BodyRefusal::kNone);
        EXPECT_EQ(gatherer.Add("GET / HTTP/1.1\r\n\r\n"), kComplete);
    }

    // However the body is split, the decoded submission is the same.
    options.Headers = 1;
    const std::string text = post + chunked + body;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        RequestGatherer gatherer(limits, GuestbookSubmissionsOnly(options),
                                 HttpRequestsOnly(options));
        gatherer.Add(text.substr(0, cut));
        EXPECT_EQ(gatherer.Add(text.substr(cut)), kComplete);
        EXPECT_EQ(gatherer.Take(), post + chunked + "name=ab&");
    }
}

// A chunked body that the client ends before its last chunk is refused, never taken as whole.
TEST(RequestGatherer, AChunkedBodyEndedEarlyIsRefused) {
    ServerOptions options;
    options.Guestbook = 1;
    options.Headers = 1;
    const std::string head = "POST /guestbook.cgi HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const std::string& sent : {head, head + "5\r\nna", head + "1\r\na\r\n0\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(sent));
        RequestGatherer gatherer(GatherLimits{}, GuestbookSubmissionsOnly(options),
                                 HttpRequestsOnly(options));
        ASSERT_EQ(gatherer.Add(sent), kIncomplete);
        EXPECT_EQ(gatherer.Finish(), kRefused);
        EXPECT_EQ(gatherer.Refusal(), BodyRefusal::kMalformed);
    }
}

}  // namespace
}  // namespace qv
