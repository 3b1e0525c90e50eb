// Tests of streamed request bodies: the framing read from the head, the body's bytes whatever
// their split, a body cut short, and the gathering that hands such a request over at its head.
#include "server/http/body_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "server/http/request_gathering.h"

namespace qv {
namespace {

using Kind = BodyFraming::Kind;
using State = BodyStream::State;

// ReadBodyFraming gets the text of the whole request but must stop at the blank line that ends the
// head. The largest length accepted is 2^64 - 1, and one more is malformed instead of wrapping
// round to 0.
TEST(BodyFraming, IsReadFromTheHeadAlone) {
    const struct {
        const char* name;
        std::string request;
        Kind kind;
        std::uint64_t length;
    } rows[] = {
        {"a length", "PUT /u/a HTTP/1.1\r\nContent-Length: 12\r\n\r\n", Kind::kLength, 12},
        {"any letter case, blanks around", "PUT /u/a HTTP/1.1\r\ncontent-LENGTH:\t 7 \r\n\r\n",
         Kind::kLength, 7},
        {"LF line ends", "PUT /u/a HTTP/1.1\nContent-Length: 3\n\nabc", Kind::kLength, 3},
        {"past 4 GiB", "PUT /u/a HTTP/1.1\r\nContent-Length: 3221225472\r\n\r\n", Kind::kLength,
         3221225472ULL},
        {"the largest", "PUT /u/a HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
         Kind::kLength, 18446744073709551615ULL},
        {"the first of two", "PUT /u/a HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 9\r\n\r\n",
         Kind::kLength, 5},
        {"chunks win over a length",
         "PUT /u/a HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         Kind::kChunked, 0},
        {"nothing", "PUT /u/a HTTP/1.1\r\nHost: x\r\n\r\n", Kind::kMissing, 0},
        {"a length in the body is body", "PUT /u/a HTTP/1.1\r\n\r\nContent-Length: 5\r\n",
         Kind::kMissing, 0},
        {"another coding", "PUT /u/a HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
         Kind::kUnsupported, 0},
        {"a length with a tail", "PUT /u/a HTTP/1.1\r\nContent-Length: 12a\r\n\r\n",
         Kind::kMalformed, 0},
        {"a signed length", "PUT /u/a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Kind::kMalformed, 0},
        {"an empty length", "PUT /u/a HTTP/1.1\r\nContent-Length:\r\n\r\n", Kind::kMalformed, 0},
        {"past 2^64", "PUT /u/a HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
         Kind::kMalformed, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const BodyFraming framing = ReadBodyFraming(row.request);
        EXPECT_EQ(framing.kind, row.kind);
        // The length is compared for every kind. It has to be 0 unless the kind is kLength, so
        // "12a" must not leave a 12 behind, nor may the length of 5 that chunks override.
        EXPECT_EQ(framing.length, row.length);
    }
}

struct Streamed {
    State state;
    std::string data;
};

// Feeds `raw` in pieces of `piece` bytes, by `Add` or by `Read`, then says the client finished
// when `finish` holds.
Streamed Stream(BodyFraming framing, const std::string& raw, std::size_t piece, bool finish,
                bool by_read = false) {
    // Every call starts with a fresh stream, so no state carries over from one split to the next.
    BodyStream stream(framing);
    // The state is taken before any byte arrives. With an empty `raw` the loop never runs, so a
    // body of length 0 must already be at its end here.
    Streamed out{stream.state(), {}};
    std::string scratch;
    // Feeding goes on after the body has ended or broken, so later bytes must change neither the
    // state nor the data.
    for (std::size_t at = 0; at < raw.size(); at += piece) {
        const std::string_view arrived = std::string_view(raw).substr(at, piece);
        if (by_read) {
            // Read hands back the body bytes of this piece and the state is asked for separately,
            // whereas Add appends to its output and returns the state. The result is copied out
            // before `scratch` is used again.
            out.data.append(stream.Read(arrived, scratch));
            out.state = stream.state();
        } else {
            out.state = stream.Add(arrived, out.data);
        }
    }
    if (finish) out.state = stream.Finish();
    // Received counts body bytes only. Chunk sizes, line ends and anything past the end of the
    // body are left out.
    EXPECT_EQ(stream.Received(), out.data.size());
    return out;
}

// A body cut short turns malformed only once Finish says that no more will come; until then the
// state is kMore. The data that arrived before a fault is still given, as in "hello wo", where 3
// of the second chunk's 6 bytes came.
TEST(BodyStream, GivesTheBodyWhateverItsSplitAndStopsAtItsEnd) {
    const BodyFraming length{Kind::kLength, 11};
    const BodyFraming chunked{Kind::kChunked, 0};
    const struct {
        const char* name;
        BodyFraming framing;
        std::string raw;
        bool finish;
        State state;
        std::string data;
    } rows[] = {
        {"by length", length, "hello world", false, State::kEnd, "hello world"},
        {"bytes past the length are not read", length, "hello worldGET / HTTP/1.1", false,
         State::kEnd, "hello world"},
        {"a length cut short", length, "hello", true, State::kMalformed, "hello"},
        {"a length still coming", length, "hello", false, State::kMore, "hello"},
        {"an empty body ends at once", {Kind::kLength, 0}, "", false, State::kEnd, ""},
        {"by chunks", chunked, "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n", false, State::kEnd,
         "hello world"},
        {"chunks cut short", chunked, "5\r\nhello\r\n6\r\n wo", true, State::kMalformed,
         "hello wo"},
        {"broken chunks", chunked, "5\r\nhelloXX", false, State::kMalformed, "hello"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Sizes run from single bytes, which split every chunk header and line end, to one more
        // than the whole. That extra step also gives the empty body its one run, as its size of 0
        // would otherwise allow none.
        for (std::size_t piece = 1; piece <= row.raw.size() + 1; ++piece) {
            SCOPED_TRACE(piece);
            for (const bool by_read : {false, true}) {
                const Streamed out = Stream(row.framing, row.raw, piece, row.finish, by_read);
                EXPECT_EQ(out.state, row.state);
                EXPECT_EQ(out.data, row.data);
            }
        }
    }
}

TEST(BodyStream, ABodyLargerThanAnyCapGoesThroughInPieces) {
    // 3 GiB announced, of which 64 MiB arrive in 1 MiB pieces, each handed on and dropped.
    BodyStream stream({Kind::kLength, std::uint64_t{3} << 30});
    ASSERT_EQ(stream.Announced(), std::uint64_t{3} << 30);
    const std::string piece(std::size_t{1} << 20, 'x');
    std::string data;
    for (int i = 0; i < 64; ++i) {
        // Add appends, so without this the size check below would fail on the second round.
        data.clear();
        ASSERT_EQ(stream.Add(piece, data), State::kMore);
        ASSERT_EQ(data.size(), piece.size());
    }
    EXPECT_EQ(stream.Received(), std::uint64_t{64} << 20);
    // A chunked body does not state its length up front, so there is no announced size, which is
    // different from a size of 0.
    EXPECT_EQ(BodyStream({Kind::kChunked, 0}).Announced(), std::nullopt);
}

// A gatherer normally waits for the whole body within its cap. When the rule given to it accepts
// the head, the request counts as complete there, and the body is left for a BodyStream to read.
TEST(BodyStreamGathering, AStreamedRequestIsWholeAtItsHeadWhateverItsLength) {
    const std::string head = "PUT /up/big.bin HTTP/1.1\r\nContent-Length: 3221225472\r\n\r\n";
    // The rule sees the head and decides by the method alone, so both PUT requests below are
    // streamed.
    const auto streams = [](std::string_view h) { return h.starts_with("PUT "); };

    RequestGatherer streamed(GatherLimits{}, {}, {}, streams);
    EXPECT_EQ(streamed.Add(head + "first bytes"), GatherState::kComplete);
    EXPECT_TRUE(streamed.Streamed());
    // The head length includes the blank line, so it is also the offset at which the body begins
    // in what Take returns.
    EXPECT_EQ(streamed.HeadLength(), head.size());
    // Body bytes that arrived along with the head are handed over too, as they would otherwise be
    // lost to the body's reader.
    EXPECT_EQ(streamed.Take(), head + "first bytes");

    // The same head without the rule announces more than the cap allows.
    RequestGatherer gathered(GatherLimits{});
    // The announced length is enough to refuse the request, before a single body byte has arrived.
    EXPECT_EQ(gathered.Add(head), GatherState::kOverCap);
    EXPECT_FALSE(gathered.Streamed());

    // Chunks of a streamed body are left to its reader, and the rule outlives a taken request.
    const std::string chunked = "PUT /up/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc";
    // The same gatherer is used again after Take. The chunk here lacks its closing line end and no
    // last chunk follows, yet the request is complete, as its chunks are not looked at.
    EXPECT_EQ(streamed.Add(chunked), GatherState::kComplete);
    EXPECT_TRUE(streamed.Streamed());
    EXPECT_EQ(streamed.Take(), chunked);
}

}  // namespace
}  // namespace qv
