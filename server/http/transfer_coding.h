// The transfer coding a request's head names for its body.
#pragma once

#include <string_view>

namespace qv {

enum class TransferCoding {
    kNone,         // no Transfer-Encoding field
    kChunked,      // the one coding "chunked"
    kUnsupported,  // any other coding, or a list of several
    kMalformed,    // a field that cannot be read: no coding in it, blanks before its colon, or a
                   // value folded onto the next line
};

// Reads every Transfer-Encoding field (its name in any letter case) of the head that begins
// `request_text`, as one list: the fields after the request line, up to the empty line. Names and
// codings are compared in ASCII letter case; empty list elements are skipped.
TransferCoding ReadTransferCoding(std::string_view request_text);

}  // namespace qv
