// A reply that records what an answer queues, in order, for the unit tests and the fuzzer of the
// answers; it needs no socket and no test framework.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "server/answer/reply.h"

namespace qv::test {

// One call of the reply, with the bytes it would have sent.
struct ReplyCall {
    enum class Kind { kText, kFileRange, kPieces };
    Kind kind = Kind::kText;
    // The text; the file's bytes in the range, read from the descriptor; the source's pieces.
    std::string bytes;
    // A file range as asked, and the file's path as the kernel resolved it.
    off_t length = 0;
    off_t offset = 0;
    std::string path;
    // The file range could not be read whole, or the source ended with kFailed.
    bool failed = false;
};

// What an answer queued.
struct Recorded {
    std::vector<ReplyCall> calls;

    // Every queued byte, in order.
    std::string Bytes() const;
    // One letter a call, in order: 't' a text, 'f' a file range, 'p' a piece source.
    std::string Shape() const;
    bool AnyFailed() const;
};

// Reads each file range and drains each piece source at once, so the descriptors and sources an
// answer hands over are closed and freed when the call returns.
class RecordingReply final : public Reply {
  public:
    void Text(std::string text) override;
    void FileRange(UniqueFd file, off_t length, off_t offset) override;
    void Pieces(std::unique_ptr<PieceSource> source) override;

    Recorded recorded;
};

// `bytes` with the value of every "Date:" header line of its head replaced by "*", so that
// answers compare byte for byte whatever the clock.
std::string WithoutDate(std::string bytes);

}  // namespace qv::test
