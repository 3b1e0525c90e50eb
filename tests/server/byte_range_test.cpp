// Tests of the one byte range a "Range" header may ask for.
#include "server/http/byte_range.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Three outcomes are told apart. A range that can be met is partial, a well-formed one that
// selects no byte is unsatisfiable, and anything malformed or unsupported, such as several ranges,
// gives the whole file.
TEST(ChooseByteRange, ReadsOneRangeAndAnswersTheRestWithTheWholeFile) {
    using Kind = ByteRange::Kind;
    const struct {
        const char* name;
        const char* value;
        off_t size;
        Kind kind;
        // Both ends of a range are inclusive, so 10-19 has a length of 19 - 10 + 1 = 10. A suffix
        // counts from the end: -30 of 100 bytes starts at 70, and -500 is cut to the whole 100. An
        // end past the file is cut as well, so 90-1000 gives 100 - 90 = 10 bytes.
        off_t first, length;
    } rows[] = {
        {"first and last", "bytes=10-19", 100, Kind::kPartial, 10, 10},
        {"the first byte", "bytes=0-0", 100, Kind::kPartial, 0, 1},
        {"the last byte", "bytes=99-99", 100, Kind::kPartial, 99, 1},
        {"the last byte as a suffix", "bytes=-1", 100, Kind::kPartial, 99, 1},
        {"open end", "bytes=90-", 100, Kind::kPartial, 90, 10},
        {"end past the end is cut", "bytes=90-1000", 100, Kind::kPartial, 90, 10},
        {"suffix", "bytes=-30", 100, Kind::kPartial, 70, 30},
        {"suffix longer than the file", "bytes=-500", 100, Kind::kPartial, 0, 100},
        {"blanks around", " bytes= 5-6 ", 100, Kind::kPartial, 5, 2},
        {"the unit in any letter case", "Bytes=5-6", 100, Kind::kPartial, 5, 2},
        {"start at the end", "bytes=100-", 100, Kind::kUnsatisfiable, 0, 0},
        {"start past the end", "bytes=200-300", 100, Kind::kUnsatisfiable, 0, 0},
        {"empty suffix", "bytes=-0", 100, Kind::kUnsatisfiable, 0, 0},
        {"any range of an empty file", "bytes=0-0", 0, Kind::kUnsatisfiable, 0, 0},
        {"several ranges", "bytes=0-1,5-6", 100, Kind::kWhole, 0, 0},
        {"last before first", "bytes=5-1", 100, Kind::kWhole, 0, 0},
        {"another unit", "items=0-1", 100, Kind::kWhole, 0, 0},
        {"no dash", "bytes=5", 100, Kind::kWhole, 0, 0},
        {"no numbers", "bytes=-", 100, Kind::kWhole, 0, 0},
        {"a negative suffix", "bytes=--5", 100, Kind::kWhole, 0, 0},
        {"a plus sign", "bytes=+1-2", 100, Kind::kWhole, 0, 0},
        {"letters", "bytes=a-b", 100, Kind::kWhole, 0, 0},
        {"too large a number", "bytes=0-99999999999999999999999", 100, Kind::kWhole, 0, 0},
        {"empty", "", 100, Kind::kWhole, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ByteRange range = ChooseByteRange(row.value, row.size);
        EXPECT_EQ(range.kind, row.kind);
        // The offsets are compared only for a partial range. The zeros in the other rows just fill
        // the fields and say nothing about what ChooseByteRange leaves there.
        if (row.kind == Kind::kPartial) {
            EXPECT_EQ(range.first, row.first);
            EXPECT_EQ(range.length, row.length);
        }
    }
}

}  // namespace
}  // namespace qv
