// The recording reply.
#include "tests/kit/recording_reply.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace qv::test {
namespace {

// No source of a test's answer comes near this; one that does is taken for a runaway.
constexpr std::size_t kLongestDrain = std::size_t{256} * 1024 * 1024;

// Reads the descriptor's link under /proc, so `fd` must still be open. Gives an empty string when
// the link cannot be read.
std::string ResolvedPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char resolved[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), resolved, sizeof resolved);
    // readlink cuts a long path without an error, so a result that fills the whole buffer counts
    // as cut and is dropped.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof resolved) return {};
    return std::string(resolved, static_cast<std::size_t>(length));
}

}  // namespace

// A failed call still adds the bytes it got before it failed.
std::string Recorded::Bytes() const {
    std::string bytes;
    for (const ReplyCall& call : calls) bytes += call.bytes;
    return bytes;
}

// A head sent as text and then a file range give "tf".
std::string Recorded::Shape() const {
    std::string shape;
    for (const ReplyCall& call : calls) {
        switch (call.kind) {
            case ReplyCall::Kind::kText:
                shape += 't';
                break;
            case ReplyCall::Kind::kFileRange:
                shape += 'f';
                break;
            case ReplyCall::Kind::kPieces:
                shape += 'p';
                break;
        }
    }
    return shape;
}

bool Recorded::AnyFailed() const {
    for (const ReplyCall& call : calls) {
        if (call.failed) return true;
    }
    return false;
}

void RecordingReply::Text(std::string text) {
    ReplyCall call;
    call.bytes = std::move(text);
    recorded.calls.push_back(std::move(call));
}

void RecordingReply::FileRange(UniqueFd file, off_t length, off_t offset) {
    ReplyCall call;
    call.kind = ReplyCall::Kind::kFileRange;
    call.length = length;
    call.offset = offset;
    call.path = ResolvedPath(file.Get());
    // Checked before the resize, where a negative length would turn into a huge size.
    call.failed = length < 0 || offset < 0 || !file;
    if (!call.failed) call.bytes.resize(static_cast<std::size_t>(length));
    std::size_t have = 0;
    // pread may return less than asked, so the loop goes on from `have`. For 10 bytes from offset
    // 4 of a 9-byte file, the first read gives 5, the next gives 0 at the file's end, and the call
    // is marked failed with 5 bytes kept.
    while (!call.failed && have < call.bytes.size()) {
        const ssize_t got = pread(file.Get(), call.bytes.data() + have, call.bytes.size() - have,
                                  offset + static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    // A file shorter than its range would leave the client waiting for the rest.
    call.failed = call.failed || have != call.bytes.size();
    call.bytes.resize(have);
    recorded.calls.push_back(std::move(call));
}

// Pulls pieces until the source ends or fails; a null source is recorded as a failed call with no
// bytes.
void RecordingReply::Pieces(std::unique_ptr<PieceSource> source) {
    ReplyCall call;
    call.kind = ReplyCall::Kind::kPieces;
    call.failed = source == nullptr;
    std::string piece;
    while (!call.failed) {
        const PieceSource::Step step = source->Next(piece);
        if (step == PieceSource::Step::kEnd) break;
        // The size is tested before the new piece is added, so a drain stops at most one piece
        // after passing the limit.
        call.failed = step == PieceSource::Step::kFailed || call.bytes.size() > kLongestDrain;
        if (step == PieceSource::Step::kPiece) call.bytes += piece;
    }
    recorded.calls.push_back(std::move(call));
}

std::string WithoutDate(std::string bytes) {
    // Only a head has header lines: a bare answer's body is left as it is.
    if (!bytes.starts_with("HTTP/")) return bytes;
    // The head's end is searched again on each round because a replacement moves it. A "Date: " in
    // the body lies past that end and stays.
    for (std::size_t at = bytes.find("\r\nDate: "); at < bytes.find("\r\n\r\n");
         at = bytes.find("\r\nDate: ", at + 2)) {
        // The CR LF and "Date: " take 2 + 6 = 8 bytes.
        const std::size_t value = at + 8;
        bytes.replace(value, bytes.find("\r\n", value) - value, "*");
    }
    return bytes;
}

}  // namespace qv::test
