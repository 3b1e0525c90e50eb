// The one byte range a request may ask for with its "Range" header.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace qv {

struct ByteRange {
    enum class Kind {
        kWhole,          // no range, several, or one that cannot be read: the whole file
        kPartial,        // `length` bytes from `first`
        kUnsatisfiable,  // the range starts at or past the file's end
    };
    Kind kind = Kind::kWhole;
    off_t first = 0;
    off_t length = 0;
};

// Reads `value` ("bytes=a-b", "bytes=a-" or "bytes=-n") against a file of `size` bytes. An end past
// the file's end is cut to it; a suffix longer than the file is the whole file as a range.
ByteRange ChooseByteRange(std::string_view value, off_t size);

}  // namespace qv
