// Tests of the multipart/form-data reader: the boundary of a Content-Type, the parts a body gives,
// what it refuses, its caps, that the split of the body into arrivals does not matter, and that a
// large file passes through in pieces without being held.
#include "server/http/multipart_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
namespace {

using State = MultipartReader::State;
using namespace std::string_literals;
using namespace std::string_view_literals;

// The bodies below spell this boundary out by hand, so changing it here means changing them too.
// After data the full delimiter is CR LF, two dashes and these 8 bytes, 12 in all.
constexpr std::string_view kBoundary = "boundary";

// Writes down what a reader gives, one line for each event; the pieces of a file are joined, as
// their split is the reader's own.
class Recorder : public MultipartSink {
  public:
    void FileBegins(const MultipartPart& part) override { events.push_back("file " + Of(part)); }
    void FileData(std::string_view piece) override {
        // An empty piece counts as a failure, so a file without data must show as its file line
        // followed directly by "end".
        EXPECT_FALSE(piece.empty());
        // A piece joins the last line only if that line is already file data. FileEnds puts "end"
        // between two files, so the data of one can never run into that of the next.
        if (events.empty() || !events.back().starts_with("data ")) events.emplace_back("data ");
        events.back().append(piece);
    }
    void FileEnds() override { events.emplace_back("end"); }
    void Field(const MultipartPart& part, std::string_view value) override {
        events.push_back("field " + Of(part) + " = " + std::string(value));
    }
    void BodyEnds() override { events.emplace_back("body end"); }

    std::vector<std::string> events;

  private:
    static std::string Of(const MultipartPart& part) {
        std::string text = part.name;
        // The brackets show that a filename was given, even an empty one: filename="" is written
        // as "f []", while a part without the parameter is just "f". Tests rely on this to tell a
        // file from a field.
        if (part.filename) text += " [" + *part.filename + "]";
        if (!part.content_type.empty()) text += " (" + part.content_type + ")";
        return text;
    }
};

// The recorder lives only as long as the ReadBody call, so its events are copied out here together
// with the state that Finish gave.
struct Read {
    State state;
    std::vector<std::string> events;
};

// Reads `body` in the pieces between `cuts` (ascending places in it), then finishes it.
Read ReadBody(std::string_view body, const std::vector<std::size_t>& cuts = {},
              MultipartLimits limits = {}) {
    Recorder recorder;
    MultipartReader reader(kBoundary, recorder, limits);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        // Equal cuts, or a cut at either end of the body, feed an empty piece, which must change
        // nothing. A cut smaller than the one before would make the unsigned length wrap round and
        // feed too much. The state Feed returns is dropped on purpose of the loop: feeding goes on
        // after a refusal, so the final state must survive the later pieces.
        reader.Feed(body.substr(at, cut - at));
        at = cut;
    }
    reader.Feed(body.substr(at));
    // Braces evaluate from left to right, so Finish runs before the events are copied and whatever
    // it reports to the recorder is included.
    return {reader.Finish(), recorder.events};
}

// A body of one part with the given headers and data.
std::string OnePart(std::string_view headers, std::string_view data) {
    // The headers come without their last line end, as it is added here with the empty line after
    // it. The CR LF ahead of the closing delimiter is part of that delimiter, so data "v" must
    // arrive as "v" alone.
    return "--boundary\r\n" + std::string(headers) + "\r\n\r\n" + std::string(data) +
           "\r\n--boundary--\r\n";
}

// Both tables use this type. A row that leaves out its events expects that nothing at all was
// reported, and one that leaves out its limits runs with the defaults of MultipartLimits.
struct Row {
    const char* name;
    std::string body;
    State state;
    std::vector<std::string> events = {};
    MultipartLimits limits = {};
};

const std::vector<Row>& WellFormedRows() {
    // A delimiter counts only at the start of the body or after CR LF, so "a preamble --boundary"
    // and "-x--boundary" inside data are plain bytes. The s suffix keeps the zero byte in the
    // binary file from ending the string, and "\xff" stands apart from "1" because a hex escape
    // would otherwise take the digit as its own.
    static const std::vector<Row> rows = {
        {"one file",
         OnePart("Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
                 "Content-Type: text/plain",
                 "hello"),
         State::kComplete,
         {"file f [a.txt] (text/plain)", "data hello", "end", "body end"}},
        {"a field and two files",
         "--boundary\r\n"
         "Content-Disposition: form-data; name=\"token\"\r\n\r\n"
         "3f2a\r\n"
         "--boundary\r\n"
         "Content-Disposition: form-data; name=\"f\"; filename=\"one.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n"
         "\x01\x00\xff"
         "1\r\n"
         "--boundary\r\n"
         "Content-Disposition: form-data; name=\"f\"; filename=\"two.txt\"\r\n\r\n"
         "two\r\n"
         "--boundary--\r\n"s,
         State::kComplete,
         {"field token = 3f2a", "file f [one.bin] (application/octet-stream)",
          "data \x01\x00\xff"
          "1"s,
          "end", "file f [two.txt]", "data two", "end", "body end"}},
        {"an empty file and an empty field",
         "--boundary\r\n"
         "Content-Disposition: form-data; name=\"f\"; filename=\"e.txt\"\r\n\r\n"
         "\r\n--boundary\r\n"
         "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
         "\r\n--boundary--",
         State::kComplete,
         {"file f [e.txt]", "end", "field note = ", "body end"}},
        {"a file input left empty",
         OnePart("Content-Disposition: form-data; name=\"f\"; filename=\"\"", ""),
         State::kComplete,
         {"file f []", "end", "body end"}},
        {"preamble and epilogue dropped",
         "a preamble --boundary\r\n--boundar\r\n" +
             OnePart("Content-Disposition: form-data; name=t", "v") +
             "an epilogue\r\n--boundary\r\n",
         State::kComplete,
         {"field t = v", "body end"}},
        {"a line end before the first delimiter",
         "\r\n" + OnePart("Content-Disposition: form-data; name=t", "v"),
         State::kComplete,
         {"field t = v", "body end"}},
        {"starts of the delimiter inside data stay data",
         OnePart("Content-Disposition: form-data; name=f; filename=a",
                 "\r\n--boundar\r\n\r\r\n-x--boundary"),
         State::kComplete,
         {"file f [a]", "data \r\n--boundar\r\n\r\r\n-x--boundary", "end", "body end"}},
        {"the line end before a delimiter belongs to it",
         OnePart("Content-Disposition: form-data; name=f; filename=a", "line\r\n\r\n"),
         State::kComplete,
         {"file f [a]", "data line\r\n\r\n", "end", "body end"}},
        {"a field's value holding line ends and starts of the delimiter",
         OnePart("Content-Disposition: form-data; name=t", "a\r\n--b\r\r\n--boundar"),
         State::kComplete,
         {"field t = a\r\n--b\r\r\n--boundar", "body end"}},
        {"names and types in any letter case",
         OnePart("content-disposition: FORM-DATA; NAME=\"t\"; FileName=\"x\"\r\n"
                 "CONTENT-TYPE: Text/Plain",
                 "v"),
         State::kComplete,
         {"file t [x] (Text/Plain)", "data v", "end", "body end"}},
        {"blanks around parameters, padding after a delimiter",
         "--boundary \t\r\n"
         "Content-Disposition:form-data;name=t ; ;filename = \"a b\";\r\n\r\n"
         "v\r\n--boundary--",
         State::kComplete,
         {"file t [a b]", "data v", "end", "body end"}},
        {"other headers and parameters ignored",
         OnePart("Content-Disposition: form-data; name=t; size=3\r\n"
                 "Content-Transfer-Encoding: binary\r\nX-Other: 1",
                 "v"),
         State::kComplete,
         {"field t = v", "body end"}},
        {"no parts", "--boundary--\r\n", State::kComplete, {"body end"}},
    };
    return rows;
}

TEST(MultipartReader, GivesThePartsOfABody) {
    for (const Row& row : WellFormedRows()) {
        SCOPED_TRACE(row.name);
        // None of these rows sets limits, so the defaults apply.
        const Read read = ReadBody(row.body);
        EXPECT_EQ(read.state, row.state);
        EXPECT_EQ(read.events, row.events);
    }
}

TEST(MultipartReader, ReadsTheNamesOfParts) {
    // In a quoted value a backslash is dropped only before a quote or another backslash, which is
    // why C:\dir\f.txt comes through whole. Percent escapes are decoded in filename* alone:
    // %E2%82%ac%20 becomes the three bytes of the euro sign and a blank. A filename* that cannot
    // be decoded gives way to filename; with no filename beside it the part is still a file, with
    // an empty name.
    const struct {
        const char* name;
        std::string disposition;
        std::string part;  // as the recorder writes it
    } rows[] = {
        {"a token", "form-data; name=t; filename=plain.txt", "t [plain.txt]"},
        {"quoted pairs undone", R"(form-data; name="a\"b"; filename="q\"u\\o.txt")",
         R"(a"b [q"u\o.txt])"},
        {"another backslash kept", R"(form-data; name=f; filename="C:\dir\f.txt")",
         R"(f [C:\dir\f.txt])"},
        {"percent escapes kept", "form-data; name=f; filename=\"a%22b.txt\"", "f [a%22b.txt]"},
        {"a semicolon and blanks in quotes", "form-data; name=f; filename=\"a; b=c .txt\"",
         "f [a; b=c .txt]"},
        {"UTF-8 as sent", "form-data; name=f; filename=\"\xE2\x82\xAC.txt\"",
         "f [\xE2\x82\xAC.txt]"},
        {"filename* over filename",
         "form-data; name=f; filename=\"rates.txt\"; filename*=UTF-8''%E2%82%ac%20rates.txt",
         "f [\xE2\x82\xAC rates.txt]"},
        {"filename* first", "form-data; name=f; filename*=utf-8'en'a.txt; filename=b.txt",
         "f [a.txt]"},
        {"filename* not UTF-8", "form-data; name=f; filename=b.txt; filename*=UTF-8''%FF.txt",
         "f [b.txt]"},
        {"filename* with a bad escape", "form-data; name=f; filename=b.txt; filename*=UTF-8''a%2",
         "f [b.txt]"},
        {"filename* in another charset alone", "form-data; name=f; filename*=ISO-8859-1''a.txt",
         "f []"},
        {"an empty name", "form-data; name=\"\"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Read read = ReadBody(OnePart("Content-Disposition: " + row.disposition, ""));
        EXPECT_EQ(read.state, State::kComplete);
        // This has to stop the test, as front() on an empty vector is undefined.
        ASSERT_FALSE(read.events.empty());
        const std::string& first = read.events.front();
        // The part has no data, so a field's line ends right after " = ". A row without a filename
        // must come out as a field and one with either form of filename as a file; the recorded
        // line itself picks which of the two texts is compared.
        EXPECT_EQ(first,
                  first.starts_with("file") ? "file " + row.part : "field " + row.part + " = ");
    }
}

std::string Parts(std::size_t count) {
    std::string body;
    for (std::size_t i = 0; i < count; ++i) {
        // The line end after each value belongs to the next delimiter, so the parts chain without
        // anything between them. A count of 0 leaves only the closing delimiter.
        body += "--boundary\r\nContent-Disposition: form-data; name=t\r\n\r\nv\r\n";
    }
    return body + "--boundary--";
}

const std::vector<Row>& RefusedRows() {
    // This line is 38 bytes long; with its line end and the empty line it makes 42. The cap rows
    // rest on that sum: a header cap of 42 must pass and 41 must refuse.
    constexpr std::string_view kHeader = "Content-Disposition: form-data; name=t";
    // The header, its line end and the empty line.
    const std::size_t header_bytes = kHeader.size() + 4;
    // Caps are tested in pairs, at the limit and one past it, so some rows here complete. A field
    // is reported only once it is whole, so a refused or cut-off one leaves no event. A file is
    // reported as it arrives: cut off after "v\r\n--bou" it has given its file line and "data v",
    // but no "end", and the held start of a delimiter is not passed on as data. The field
    // "1234\r\n-" counts 7 bytes against a cap of 5, since its last three turn out to be data.
    static const std::vector<Row> rows = {
        {"no Content-Disposition", OnePart("Content-Type: text/plain", "v"), State::kMalformed},
        {"no headers at all", "--boundary\r\n\r\nv\r\n--boundary--", State::kMalformed},
        {"not form-data", OnePart("Content-Disposition: attachment; name=t", "v"),
         State::kMalformed},
        {"no name", OnePart("Content-Disposition: form-data; filename=a", "v"), State::kMalformed},
        {"a name twice", OnePart("Content-Disposition: form-data; name=a; NAME=b", "v"),
         State::kMalformed},
        {"a filename twice",
         OnePart("Content-Disposition: form-data; name=a; filename=b; filename=c", "v"),
         State::kMalformed},
        {"Content-Disposition twice",
         OnePart(std::string(kHeader) + "\r\nContent-Disposition: form-data; name=u", "v"),
         State::kMalformed},
        {"Content-Type twice",
         OnePart(std::string(kHeader) + "\r\nContent-Type: a/b\r\ncontent-type: a/b", "v"),
         State::kMalformed},
        {"a quote not closed", OnePart("Content-Disposition: form-data; name=\"t", "v"),
         State::kMalformed},
        {"a parameter without a value", OnePart("Content-Disposition: form-data; name", "v"),
         State::kMalformed},
        {"an empty value", OnePart("Content-Disposition: form-data; name=", "v"),
         State::kMalformed},
        {"junk after a value", OnePart("Content-Disposition: form-data; name=a b", "v"),
         State::kMalformed},
        {"a header without a colon", OnePart(std::string(kHeader) + "\r\nX-Other", "v"),
         State::kMalformed},
        {"a blank before the colon", OnePart("Content-Disposition : form-data; name=t", "v"),
         State::kMalformed},
        {"a folded header", OnePart("Content-Disposition: form-data;\r\n name=t", "v"),
         State::kMalformed},
        {"LF alone in the headers", "--boundary\r\n" + std::string(kHeader) + "\n\r\nv",
         State::kMalformed},
        {"CR alone in the headers", "--boundary\r\n" + std::string(kHeader) + "\rx\r\n\r\nv",
         State::kMalformed},
        {"junk after a delimiter", "--boundaryx\r\n", State::kMalformed},
        {"junk in its padding", "--boundary x\r\n", State::kMalformed},
        {"CR alone after a delimiter", "--boundary\rx", State::kMalformed},
        {"one dash after a delimiter", "--boundary-x", State::kMalformed},
        {"headers at their cap",
         OnePart(kHeader, "v"),
         State::kComplete,
         {"field t = v", "body end"},
         {.header_cap = header_bytes}},
        {"headers past their cap",
         OnePart(kHeader, "v"),
         State::kHeadersTooLong,
         {},
         {.header_cap = header_bytes - 1}},
        {"endless headers",
         "--boundary\r\n" + std::string(100, 'x'),
         State::kHeadersTooLong,
         {},
         {.header_cap = 64}},
        {"parts at their cap",
         Parts(3),
         State::kComplete,
         {"field t = v", "field t = v", "field t = v", "body end"},
         {.part_cap = 3}},
        {"parts past their cap",
         Parts(4),
         State::kTooManyParts,
         {"field t = v", "field t = v", "field t = v"},
         {.part_cap = 3}},
        {"a field at its cap",
         OnePart(kHeader, "12345"),
         State::kComplete,
         {"field t = 12345", "body end"},
         {.field_cap = 5}},
        {"a field past its cap",
         OnePart(kHeader, "123456"),
         State::kFieldTooLong,
         {},
         {.field_cap = 5}},
        {"a field past its cap with the start of a delimiter",
         OnePart(kHeader, "1234\r\n-"),
         State::kFieldTooLong,
         {},
         {.field_cap = 5}},
        {"a file has no cap",
         OnePart("Content-Disposition: form-data; name=f; filename=a", "123456"),
         State::kComplete,
         {"file f [a]", "data 123456", "end", "body end"},
         {.field_cap = 5}},
        {"an empty body", "", State::kTruncated},
        {"only a preamble", "no delimiter\r\n--bound", State::kTruncated},
        {"ended after the first delimiter", "--boundary", State::kTruncated},
        {"ended in the headers", "--boundary\r\n" + std::string(kHeader), State::kTruncated},
        {"ended in a field", "--boundary\r\n" + std::string(kHeader) + "\r\n\r\nv\r\n--bou",
         State::kTruncated},
        {"ended in a file",
         "--boundary\r\nContent-Disposition: form-data; name=f; filename=a\r\n\r\nv\r\n--bou",
         State::kTruncated,
         {"file f [a]", "data v"}},
        {"ended before the closing dashes",
         "--boundary\r\nContent-Disposition: form-data; name=f; filename=a\r\n\r\nv\r\n--boundary",
         State::kTruncated,
         {"file f [a]", "data v"}},
        {"ended after one closing dash",
         "--boundary\r\n" + std::string(kHeader) + "\r\n\r\nv\r\n--boundary-", State::kTruncated},
    };
    return rows;
}

TEST(MultipartReader, RefusesBrokenBodiesAndBodiesPastTheCaps) {
    for (const Row& row : RefusedRows()) {
        SCOPED_TRACE(row.name);
        const Read read = ReadBody(row.body, {}, row.limits);
        EXPECT_EQ(read.state, row.state);
        // Events are compared for refused bodies as well, because what the sink was told before
        // the refusal stays told: with a cap of 3 parts, a body of 4 gives three fields and then
        // kTooManyParts.
        EXPECT_EQ(read.events, row.events);
    }
}

// Cuts at every pair of places: the result is that of the body in one piece, and so it is for
// the body in pieces of one byte.
TEST(MultipartReader, EverySplitGivesTheSameResult) {
    // Pointers are enough here, as both tables are static and never change after they are built.
    std::vector<const Row*> rows;
    for (const Row& row : WellFormedRows()) rows.push_back(&row);
    for (const Row& row : RefusedRows()) rows.push_back(&row);
    for (const Row* row : rows) {
        SCOPED_TRACE(row->name);
        const std::string& body = row->body;
        const Read whole = ReadBody(body, {}, row->limits);
        std::vector<std::size_t> bytes;
        // Cuts at 1 up to the size less one give pieces of one byte each. A body of one byte or
        // none gets no cuts and is fed in one piece.
        for (std::size_t at = 1; at < body.size(); ++at) bytes.push_back(at);
        const Read one_by_one = ReadBody(body, bytes, row->limits);
        EXPECT_EQ(one_by_one.state, whole.state);
        EXPECT_EQ(one_by_one.events, whole.events);
        for (std::size_t a = 0; a <= body.size(); ++a) {
            // Starting b at a includes equal cuts, so empty pieces are tried at every place. A
            // body of n bytes is read (n+1)(n+2)/2 times, 105 times for the 13 bytes of
            // "--boundaryx\r\n", so a long row in either table slows this test steeply.
            for (std::size_t b = a; b <= body.size(); ++b) {
                const Read split = ReadBody(body, {a, b}, row->limits);
                // A plain comparison with a return reports the first bad pair of cuts and ends the
                // whole test, later rows included. An EXPECT here could print a failure for each
                // of thousands of pairs.
                if (split.state != whole.state || split.events != whole.events) {
                    ADD_FAILURE() << "cuts at " << a << ", " << b;
                    return;
                }
            }
        }
    }
}

TEST(MultipartReader, AnEndedStateStays) {
    Recorder recorder;
    MultipartReader reader(kBoundary, recorder);
    // The closing delimiter alone brings kComplete, before Finish is called.
    ASSERT_EQ(reader.Feed(OnePart("Content-Disposition: form-data; name=t", "v")),
              State::kComplete);
    EXPECT_EQ(reader.Feed(OnePart("Content-Disposition: form-data; name=u", "w")),
              State::kComplete);
    EXPECT_EQ(reader.Finish(), State::kComplete);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"field t = v", "body end"}));

    Recorder broken_recorder;
    MultipartReader broken(kBoundary, broken_recorder);
    ASSERT_EQ(broken.Feed("--boundaryx"), State::kMalformed);
    // The leading line end would make this a proper delimiter after a preamble, so a reader that
    // started over would accept the part. Only the kept state holds it back, and the empty event
    // list proves that nothing got through.
    EXPECT_EQ(broken.Feed("\r\n" + OnePart("Content-Disposition: form-data; name=t", "v")),
              State::kMalformed);
    EXPECT_EQ(broken.Finish(), State::kMalformed);
    EXPECT_TRUE(broken_recorder.events.empty());
}

// Checks each piece of a file against the data it should be, holding none of it.
class CheckingSink : public MultipartSink {
  public:
    // Only a view is kept, so the expected data must outlive the sink and must not be changed
    // while it is in use.
    explicit CheckingSink(std::string_view expected) : expected_(expected) {}
    void FileBegins(const MultipartPart& /*part*/) override { ++files; }
    void FileData(std::string_view piece) override {
        // The check keeps received from passing the expected size, so the subtraction cannot wrap.
        // On failure it leaves only this method: the piece is not counted, and the test goes on.
        ASSERT_LE(piece.size(), expected_.size() - received);
        // Mismatches are counted instead of reported one by one, and received moves on regardless,
        // so one bad piece does not put the later ones out of step.
        if (piece != expected_.substr(received, piece.size())) ++mismatches;
        received += piece.size();
    }
    void FileEnds() override { ended = true; }
    void Field(const MultipartPart& /*part*/, std::string_view /*value*/) override {}
    void BodyEnds() override {}

    int files = 0;
    std::size_t received = 0;
    int mismatches = 0;
    bool ended = false;

  private:
    std::string_view expected_;
};

TEST(MultipartReader, ALargeFilePassesThroughWithoutBeingHeld) {
    // 8 MiB of data thick with line ends and starts of the delimiter, some over the pieces' cuts.
    const std::string_view pattern = "ab\r\n--boundar\r\r\n-\r\n--boundarZ\x00\xff\r"sv;
    // The pattern is 32 bytes long, so 262144 copies make exactly 8 MiB. Its sv suffix keeps the
    // zero byte and what follows it.
    std::string data;
    while (data.size() < std::size_t{8} * 1024 * 1024) data.append(pattern);
    CheckingSink sink(data);
    MultipartReader reader(kBoundary, sink);
    ASSERT_EQ(reader.Feed("--boundary\r\nContent-Disposition: form-data; name=f; filename=big\r\n"
                          "\r\n"),
              State::kIncomplete);
    // This is the length of a whole delimiter with its line end, 12 bytes here. The reader needs
    // to hold back no more than a start of it, and the longest start in the pattern,
    // "\r\n--boundar", is 11 bytes.
    const std::size_t bound = kBoundary.size() + 4;
    std::size_t most_held = 0;
    // An odd piece size shares no factor with the 32-byte pattern, so each cut falls 17 bytes
    // further on in it. The 129 pieces thus end at every place of the pattern, inside each start
    // of the delimiter too.
    constexpr std::size_t kPiece = 65521;
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
        ASSERT_EQ(reader.Feed(std::string_view(data).substr(at, kPiece)), State::kIncomplete);
        most_held = std::max(most_held, reader.HeldBytes());
    }
    EXPECT_LE(most_held, bound);
    // Without this the bound above could be met by a reader that never had to hold anything, and
    // the cuts would have tested nothing.
    EXPECT_GT(most_held, 0U);
    // The data ends in CR and another CR follows, so the first one must be given out as data. The
    // comparison of received with the full size below would be one byte short if it were lost.
    EXPECT_EQ(reader.Feed("\r\n--boundary--\r\n"), State::kComplete);
    EXPECT_EQ(sink.files, 1);
    EXPECT_EQ(sink.received, data.size());
    EXPECT_EQ(sink.mismatches, 0);
    EXPECT_TRUE(sink.ended);
}

TEST(MultipartBoundary, ReadsTheBoundaryOfAContentType) {
    // 70 bytes is the longest boundary the multipart standard allows, so one more "a" must be
    // refused.
    const std::string longest(70, 'a');
    // Dashes at the front of a boundary are part of it and are kept. A blank may stand inside a
    // quoted boundary but not at its end, so "a b:c" passes and "ab " does not. A second boundary
    // parameter is refused even when its value is the same as the first.
    const struct {
        const char* name;
        std::string content_type;
        std::optional<std::string> boundary;
    } rows[] = {
        {"a token", "multipart/form-data; boundary=abc", "abc"},
        {"a quoted string", "multipart/form-data; boundary=\"a b:c\"", "a b:c"},
        {"any letter case", "Multipart/Form-Data; BOUNDARY=x", "x"},
        {"among other parameters",
         "multipart/form-data; charset=utf-8; boundary=----FormBoundary7MA4YWxk; x=\"y\"",
         "----FormBoundary7MA4YWxk"},
        {"blanks around", " multipart/form-data ;\tboundary = abc  ", "abc"},
        {"every byte allowed", "multipart/form-data; boundary=\"09azAZ'()+_,-./:=? x\"",
         "09azAZ'()+_,-./:=? x"},
        {"70 bytes", "multipart/form-data; boundary=" + longest, longest},
        {"71 bytes", "multipart/form-data; boundary=" + longest + "a", std::nullopt},
        {"an empty token", "multipart/form-data; boundary=", std::nullopt},
        {"an empty quoted string", "multipart/form-data; boundary=\"\"", std::nullopt},
        {"a blank last", "multipart/form-data; boundary=\"ab \"", std::nullopt},
        {"a byte not allowed", "multipart/form-data; boundary=a*b", std::nullopt},
        {"a quote", "multipart/form-data; boundary=\"a\\\"b\"", std::nullopt},
        {"a byte past ASCII", "multipart/form-data; boundary=a\xE9", std::nullopt},
        {"a quote not closed", "multipart/form-data; boundary=\"abc", std::nullopt},
        {"junk after the token", "multipart/form-data; boundary=abc def", std::nullopt},
        {"a parameter without a value", "multipart/form-data; boundary", std::nullopt},
        {"named twice", "multipart/form-data; boundary=a; Boundary=a", std::nullopt},
        {"no boundary", "multipart/form-data; charset=utf-8", std::nullopt},
        {"no parameters", "multipart/form-data", std::nullopt},
        {"another multipart type", "multipart/mixed; boundary=abc", std::nullopt},
        {"a form's other type", "application/x-www-form-urlencoded; boundary=abc", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty optional equals only another empty one, so a refused header that came back as
        // an empty string would fail here.
        EXPECT_EQ(ReadMultipartBoundary(row.content_type), row.boundary);
    }
}

}  // namespace
}  // namespace qv
