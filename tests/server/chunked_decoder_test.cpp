// Tests of the chunked decoder: what it keeps of a body, what it refuses, its caps, and that the
// split of the body into arrivals does not matter.
#include "server/http/chunked_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qv {
namespace {

using State = ChunkedDecoder::State;

// Holds the last state together with the bytes passed on, because a refused body may still have
// given some: "3\r\nabcd" ends malformed with "abc" kept.
struct Decoded {
    State state;
    std::string data;
};

// Hands a fresh decoder the whole body in a single Add, so no state carries over from one row to
// the next. Add appends to the string it is given, which is why the data starts empty here. The
// split test uses this result as its reference.
Decoded DecodeWhole(const std::string& raw, ChunkedLimits limits = {}) {
    ChunkedDecoder decoder(limits);
    Decoded out{State::kIncomplete, {}};
    out.state = decoder.Add(raw, out.data);
    return out;
}

TEST(ChunkedDecoder, KeepsTheDataOfItsChunks) {
    // The data column counts for unfinished and malformed rows too. Bytes of a chunk are passed on
    // as they arrive, before its line end has been checked, so a caller may hold data from a body
    // that is refused later.
    const struct {
        const char* name;
        std::string raw;
        State state;
        std::string data;
    } rows[] = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", State::kComplete, "hello"},
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", State::kComplete, "abcde"},
        {"no data", "0\r\n\r\n", State::kComplete, ""},
        {"hex sizes in both cases", "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n",
         State::kComplete, "0123456789abcdefghijk"},
        {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", State::kComplete, "hello"},
        {"extensions ignored", "5;name=\"v;x\"\r\nhello\r\n0;last\r\n\r\n", State::kComplete,
         "hello"},
        {"blanks before an extension", "5 \t;x=1\r\nhello\r\n0\r\n\r\n", State::kComplete, "hello"},
        {"trailers dropped", "5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", State::kComplete,
         "hello"},
        {"LF line ends", "5\nhello\n0\nX-Sum: 1\n\n", State::kComplete, "hello"},
        {"data holding line ends", "4\r\n\r\n\r\n\r\n0\r\n\r\n", State::kComplete, "\r\n\r\n"},
        {"what follows the end is not read", "1\r\na\r\n0\r\n\r\nGET / HTTP/1.1\r\n",
         State::kComplete, "a"},
        {"size line not ended", "5", State::kIncomplete, ""},
        {"part of the data", "5\r\nhel", State::kIncomplete, "hel"},
        {"last chunk without the empty line", "1\r\na\r\n0\r\n", State::kIncomplete, "a"},
        {"inside a trailer", "0\r\nX-Sum: 1", State::kIncomplete, ""},
        {"empty size line", "\r\nhello\r\n0\r\n\r\n", State::kMalformed, ""},
        {"no hex digit", "g\r\n", State::kMalformed, ""},
        {"a sign", "+5\r\nhello\r\n", State::kMalformed, ""},
        {"a hex prefix", "0x5\r\nhello\r\n", State::kMalformed, ""},
        {"blank before the size", " 5\r\nhello\r\n", State::kMalformed, ""},
        {"junk after blanks", "5 x\r\nhello\r\n", State::kMalformed, ""},
        {"CR alone after the size", "5\rhello\r\n", State::kMalformed, ""},
        {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", State::kMalformed, "abc"},
        {"data without its line end", "3\r\nabc0\r\n\r\n", State::kMalformed, "abc"},
        {"CR alone after the data", "3\r\nabc\r0\r\n\r\n", State::kMalformed, "abc"},
        {"CR alone in a trailer", "0\r\nX: 1\r2\r\n\r\n", State::kMalformed, ""},
        {"CR alone at the end", "0\r\n\rX", State::kMalformed, ""},
    };
    // All rows run through the same two expectations, so the trace is what tells a failure's row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Decoded decoded = DecodeWhole(row.raw);
        EXPECT_EQ(decoded.state, row.state);
        EXPECT_EQ(decoded.data, row.data);
    }
}

TEST(ChunkedDecoder, DataAndFramingPastTheirCapsAreTooLarge) {
    // Framing is everything that is not chunk data. In the row at its cap, 30 zeros, "5" and CRLF
    // make 33 bytes, the CRLF after the data makes 35 and "0\r\n\r\n" makes 40; one zero more
    // gives 41 and is refused. The data cap is checked against the announced size: "b" asks for 11
    // bytes and fails before any of them arrive, and 5 + 6 fails at the second size line.
    const ChunkedLimits limits{.data_cap = 10, .framing_cap = 40};
    const struct {
        const char* name;
        std::string raw;
        State state;
    } rows[] = {
        {"data at the cap", "5\r\nabcde\r\n5\r\nfghij\r\n0\r\n\r\n", State::kComplete},
        {"data past the cap in one chunk", "b\r\n", State::kTooLarge},
        {"data past the cap over two", "5\r\nabcde\r\n6\r\n", State::kTooLarge},
        // The size is refused at the digit that passes the cap, so it never overflows.
        {"a size past any number", "ffffffffffffffffffffffffffffffff\r\n", State::kTooLarge},
        {"framing at its cap", std::string(30, '0') + "5\r\nabcde\r\n0\r\n\r\n", State::kComplete},
        {"framing past its cap", std::string(31, '0') + "5\r\nabcde\r\n0\r\n\r\n",
         State::kTooLarge},
        {"a long extension", "1;" + std::string(40, 'x') + "\r\na\r\n0\r\n\r\n", State::kTooLarge},
        {"endless trailers", "0\r\n" + std::string(40, 'x'), State::kTooLarge},
        {"empty chunks are no trailers", "0\r\n\r\n", State::kComplete},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DecodeWhole(row.raw, limits).state, row.state);
    }
    // Under a cap of every size there is, a size past it is still refused, not wrapped round to
    // a small one (2^64 + 10 here, which wraps to the 10 bytes that follow).
    const ChunkedLimits widest{.data_cap = SIZE_MAX, .framing_cap = 1024};
    // The zeros follow the width of size_t. With 8 bytes there are 15 of them, so "1", the zeros
    // and "A" form 17 hex digits, one more than the type can hold.
    const std::string wrapping =
        "1" + std::string(sizeof(std::size_t) * 2 - 1, '0') + "A\r\n0123456789\r\n0\r\n\r\n";
    EXPECT_EQ(DecodeWhole(wrapping, widest).state, State::kTooLarge);
    // The counterpart: 65535 fits under this cap, so the size is accepted and the decoder waits
    // for data.
    EXPECT_EQ(DecodeWhole("ffff\r\n", widest).state, State::kIncomplete);
}

// Splits at every pair of byte boundaries: the result is that of the body in one piece.
TEST(ChunkedDecoder, EverySplitGivesTheSameResult) {
    // One body has an extension, two chunks and a trailer, one has bare LF line ends, and one is
    // malformed by a lone CR after its data, so refusals are cut at every place as well.
    for (const std::string raw : {"a;x=1\r\n0123456789\r\n3\r\nabc\r\n0\r\nT: 1\r\n\r\n",
                                  "3\nabc\n0\n\n", "3\r\nabc\r0\r\n"}) {
        const Decoded whole = DecodeWhole(raw);
        // Both cuts run from 0 to the full length, so empty arrivals are included. The 9 bytes of
        // the LF body give 10 * 11 / 2 = 55 pairs.
        for (std::size_t a = 0; a <= raw.size(); ++a) {
            for (std::size_t b = a; b <= raw.size(); ++b) {
                SCOPED_TRACE(testing::Message()
                             << testing::PrintToString(raw) << " cuts at " << a << ", " << b);
                ChunkedDecoder decoder;
                std::string data;
                // The states of the first two arrivals are ignored, since the body may end or fail
                // in either. The third must still report that outcome, even when it brings no
                // bytes.
                decoder.Add(std::string_view(raw).substr(0, a), data);
                decoder.Add(std::string_view(raw).substr(a, b - a), data);
                EXPECT_EQ(decoder.Add(std::string_view(raw).substr(b), data), whole.state);
                EXPECT_EQ(data, whole.data);
            }
        }
    }
}

TEST(ChunkedDecoder, AnEndedStateStays) {
    ChunkedDecoder decoder;
    std::string data;
    ASSERT_EQ(decoder.Add("1\r\na\r\n0\r\n\r\n", data), State::kComplete);
    // A complete chunk after the end must be neither read nor appended.
    EXPECT_EQ(decoder.Add("5\r\nhello\r\n", data), State::kComplete);
    EXPECT_EQ(data, "a");
    ChunkedDecoder broken;
    // The string still holds "a" from the first decoder, so the last check shows that the broken
    // one added nothing, even from a well-formed body. The single "x" is refused without waiting
    // for a line end.
    ASSERT_EQ(broken.Add("x", data), State::kMalformed);
    EXPECT_EQ(broken.Add("1\r\nb\r\n0\r\n\r\n", data), State::kMalformed);
    EXPECT_EQ(data, "a");
}

}  // namespace
}  // namespace qv
