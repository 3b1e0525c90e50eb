// Tests of reading a request's Transfer-Encoding fields.
#include "server/http/transfer_coding.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Passes whole request heads to ReadTransferCoding and compares the verdict for each. The elements
// of all Transfer-Encoding fields count as one list, with empty elements skipped: a list of
// exactly one plain chunked is kChunked, and any other non-empty list is kUnsupported, even when
// it ends in chunked. A field without a coding, with a blank before its colon or with a folded
// value is kMalformed. Without such a field in the head the verdict is kNone.
TEST(ReadTransferCoding, ReadsEveryFieldOfTheHeadAsOneList) {
    // Stops before the blank line that ends a head, so that each row adds its own fields and end.
    // The row with the field after the head puts the blank line first, which moves the field into
    // the body, where it must not count.
    const std::string line = "POST /guestbook.cgi HTTP/1.1\r\nHost: x\r\n";
    const struct {
        const char* name;
        std::string head;
        TransferCoding expected;
    } rows[] = {
        {"no field", line + "Content-Length: 3\r\n\r\n", TransferCoding::kNone},
        {"chunked", line + "Transfer-Encoding: chunked\r\n\r\n", TransferCoding::kChunked},
        {"any letter case", line + "TRANSFER-encoding: ChUnKeD\r\n\r\n", TransferCoding::kChunked},
        {"no blank, trailing blanks", line + "Transfer-Encoding:chunked \t\r\n\r\n",
         TransferCoding::kChunked},
        {"empty elements skipped", line + "Transfer-Encoding: , chunked ,\r\n\r\n",
         TransferCoding::kChunked},
        {"LF line ends", "POST / HTTP/1.1\nTransfer-Encoding: chunked\n\n",
         TransferCoding::kChunked},
        {"beside a Content-Length",
         line + "Content-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n",
         TransferCoding::kChunked},
        {"another coding", line + "Transfer-Encoding: gzip\r\n\r\n", TransferCoding::kUnsupported},
        {"identity", line + "Transfer-Encoding: identity\r\n\r\n", TransferCoding::kUnsupported},
        {"a list ending in chunked", line + "Transfer-Encoding: gzip, chunked\r\n\r\n",
         TransferCoding::kUnsupported},
        {"chunked twice", line + "Transfer-Encoding: chunked, chunked\r\n\r\n",
         TransferCoding::kUnsupported},
        {"over two fields", line + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         TransferCoding::kUnsupported},
        {"a parameter", line + "Transfer-Encoding: chunked;q=1\r\n\r\n",
         TransferCoding::kUnsupported},
        {"no coding", line + "Transfer-Encoding:\r\n\r\n", TransferCoding::kMalformed},
        {"only commas", line + "Transfer-Encoding: , ,\r\n\r\n", TransferCoding::kMalformed},
        {"blank before the colon", line + "Transfer-Encoding : chunked\r\n\r\n",
         TransferCoding::kMalformed},
        {"folded value", line + "Transfer-Encoding: chunked\r\n gzip\r\n\r\n",
         TransferCoding::kMalformed},
        {"another field folded", line + "X-Long: a\r\n b\r\nTransfer-Encoding: chunked\r\n\r\n",
         TransferCoding::kChunked},
        {"a longer name", line + "X-Transfer-Encoding: gzip\r\n\r\n", TransferCoding::kNone},
        {"in the request line only", "GET /Transfer-Encoding:gzip HTTP/1.1\r\n\r\n",
         TransferCoding::kNone},
        {"after the head", line + "\r\nTransfer-Encoding: gzip\r\n", TransferCoding::kNone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The expected values do not depend on a Content-Length: beside one of 9, chunked is still
        // reported as kChunked.
        EXPECT_EQ(ReadTransferCoding(row.head), row.expected);
    }
}

}  // namespace
}  // namespace qv
