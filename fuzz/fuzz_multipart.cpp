// Fuzzes the multipart/form-data reader: a body read whole, in pieces the input chooses and a byte
// at a time gives the same parts and the same state, in an order a sink can follow, while the
// reader holds no more than its caps; and a boundary read from a Content-Type is one a reader
// takes.
//
// Input: the first byte chooses the boundary (its low two bits) and small caps (its third bit);
// the next four seed the lengths of the pieces; the rest is the body, whose first line (up to a CR,
// at most 200 bytes) is also read as a Content-Type value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/http/multipart_reader.h"

namespace {

// Writes down the events, the pieces of a file joined, and checks their order.
class Recorder : public qv::MultipartSink {
  public:
    void FileBegins(const qv::MultipartPart& part) override {
        Check();
        QV_FUZZ_CHECK(part.filename.has_value());
        in_file = true;
        events.push_back("file " + part.name + "\n" + *part.filename + "\n" + part.content_type);
    }
    void FileData(std::string_view piece) override {
        QV_FUZZ_CHECK(in_file && !piece.empty());
        if (events.back().front() != 'd') events.emplace_back("d");
        events.back().append(piece);
    }
    void FileEnds() override {
        QV_FUZZ_CHECK(in_file);
        in_file = false;
        events.emplace_back("end");
    }
    void Field(const qv::MultipartPart& part, std::string_view value) override {
        Check();
        QV_FUZZ_CHECK(!part.filename.has_value());
        events.push_back("field " + part.name + "\n" + part.content_type + "\n" +
                         std::string(value));
    }
    void BodyEnds() override {
        Check();
        ended = true;
        events.emplace_back("body end");
    }

    std::vector<std::string> events;
    bool in_file = false;
    bool ended = false;

  private:
    void Check() const { QV_FUZZ_CHECK(!in_file && !ended); }
};

struct Outcome {
    qv::MultipartReader::State state;
    std::vector<std::string> events;
};

// Reads `body` in pieces of the lengths `next_length` gives, checking what the reader holds after
// each.
template <typename NextLength>
Outcome Read(std::string_view boundary, const qv::MultipartLimits& limits, std::string_view body,
             NextLength next_length) {
    Recorder recorder;
    qv::MultipartReader reader(boundary, recorder, limits);
    const std::size_t delimiter = boundary.size() + 4;
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t length = std::min(next_length(), body.size() - at);
        reader.Feed(body.substr(at, length));
        at += length;
        // Inside a file only the start of a delimiter is held, else a part's headers or a
        // field's value besides.
        const std::size_t held = reader.HeldBytes();
        if (recorder.in_file) QV_FUZZ_CHECK(held < delimiter);
        QV_FUZZ_CHECK(held <= std::max(limits.header_cap, limits.field_cap + delimiter));
    }
    const qv::MultipartReader::State state = reader.Finish();
    QV_FUZZ_CHECK(recorder.ended == (state == qv::MultipartReader::State::kComplete));
    QV_FUZZ_CHECK(state != qv::MultipartReader::State::kIncomplete);
    return {state, std::move(recorder.events)};
}

std::string Boundary(unsigned choice) {
    switch (choice) {
        case 0:
            return "b";
        case 1:
            return "boundary";
        case 2:
            return "--";
        default: {
            std::string longest = "-- '()+_,./:=?";
            while (longest.size() < 70)
                longest.push_back(static_cast<char>('a' + longest.size() % 26));
            return longest;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 5) return 0;
    const std::string boundary = Boundary(bytes[0] & 3U);
    qv::MultipartLimits limits;
    if ((bytes[0] & 4U) != 0) limits = {.header_cap = 96, .part_cap = 4, .field_cap = 16};
    std::uint32_t seed = 0;
    for (int i = 4; i >= 1; --i) seed = (seed << 8) | bytes[i];
    const std::string_view body(reinterpret_cast<const char*>(bytes) + 5, size - 5);

    const Outcome whole = Read(boundary, limits, body, [&] { return body.size(); });
    const Outcome bytewise = Read(boundary, limits, body, [] { return std::size_t{1}; });
    // A xorshift of the seed: pieces of 0 to 63 bytes, empty ones too.
    std::uint32_t state = seed | 1U;
    const Outcome split = Read(boundary, limits, body, [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return std::size_t{state % 64};
    });
    QV_FUZZ_CHECK(bytewise.state == whole.state && bytewise.events == whole.events);
    QV_FUZZ_CHECK(split.state == whole.state && split.events == whole.events);

    // A boundary read from a Content-Type is one a reader takes and a closing delimiter ends.
    if (const auto read = qv::ReadMultipartBoundary(
            body.substr(0, std::min(body.find('\r'), std::size_t{200})))) {
        QV_FUZZ_CHECK(!read->empty() && read->size() <= 70);
        Recorder recorder;
        qv::MultipartReader reader(*read, recorder);
        QV_FUZZ_CHECK(reader.Feed("--" + *read + "--") == qv::MultipartReader::State::kComplete);
    }
    return 0;
}
