// The one way an answer reaches its client, and what an answer reports of itself.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/piece_source.h"
#include "support/unique_fd.h"

namespace qv {

// Where an answer queues its bytes, in order. The request cycle binds it to the connection; tests
// and the fuzzer record it. Queuing never fails as far as the answer is concerned: a connection
// that has gone takes nothing, and its end is the cycle's business.
class Reply {
  public:
    virtual ~Reply() = default;
    // Queues `text` as it is.
    virtual void Text(std::string text) = 0;
    // Queues `length` bytes of `file` from `offset` on, read as the connection drains.
    virtual void FileRange(UniqueFd file, off_t length, off_t offset) = 0;
    // Queues the pieces of `source`, each taken as the connection has drained the one before.
    virtual void Pieces(std::unique_ptr<PieceSource> source) = 0;
};

// What became of an answer; the request cycle acts on it, and only the cycle drops a connection.
enum class AnswerOutcome {
    // The whole answer is queued: the connection closes once it is sent.
    kSent,
    // Nothing was queued, for want of a descriptor to open what the answer needs: the connection
    // is reset, so the client never takes a part for the whole.
    kNoDescriptor,
    // The answer waits for a folder's listing, asked for through the site; nothing is queued yet.
    kAwaitsListing,
};

}  // namespace qv
