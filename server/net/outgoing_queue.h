// What one connection still has to send: texts, file ranges and sources of pieces, in order.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "support/piece_source.h"
#include "support/unique_fd.h"

namespace qv {

class OutgoingQueue {
  public:
    enum class Outcome {
        kWritten,   // everything queued has reached the kernel
        kBlocked,   // the socket is full; the rest waits until it drains
        kTurnOver,  // a file's or a source's share of a turn went; the rest waits for the next turn
        kFailed,    // the socket failed; the connection is over
        kSourceFailed,  // a source of pieces failed; the answer cannot be completed
    };
    struct Result {
        Outcome outcome = Outcome::kWritten;
        // Some bytes reached the kernel in this call.
        bool progressed = false;
    };

    void AddText(std::string text);
    // Queues `length` bytes of `file`, read from `offset` on.
    void AddFile(UniqueFd file, off_t length, off_t offset = 0);
    void AddPieces(std::unique_ptr<PieceSource> source);

    bool Empty() const { return items_.empty(); }
    // Drops everything queued, closing the files.
    void Clear() { items_.clear(); }

    // Most of a file sent in one turn: connections sending large files take turns, a piece each,
    // so that none waits for another's socket to fill.
    static constexpr std::size_t kFilePiece = std::size_t{256} * 1024;
    // Pieces end this many bytes short of a multiple of the piece size in the file, so that every
    // piece after the first begins inside a page rather than on a page's start: over loopback
    // that streams 1.08 to 1.12 times as fast on this system's kernel, for any shift that is not
    // a whole number of pages (bench/stream_experiments.py).
    static constexpr std::size_t kPieceShift = 232;

    // Writes what the socket `fd` takes now, in order, up to one piece of a file or about as much
    // from a source. Consecutive texts go out in one call; a source's next piece is taken only
    // once the one before it is out.
    Result WriteTo(int fd);

  private:
    struct Item {
        std::string data;
        std::size_t offset = 0;
        UniqueFd file{};
        off_t file_offset = 0;
        off_t file_end = 0;
        // Refills `data` with the answer's next piece each time it has been sent.
        std::unique_ptr<PieceSource> source{};
        bool IsFile() const { return file.IsOpen(); }
        bool IsSource() const { return source != nullptr; }
        bool IsDrained() const { return offset == data.size(); }
        // A text sent whole: handed over and done with, unless a source refills it.
        bool IsSentText() const { return !IsFile() && !IsSource() && IsDrained(); }
    };

    // The length of the piece of a file range that starts at `offset` and ends at `end`.
    static std::size_t PieceLength(off_t offset, off_t end);
    // Sends from the file at the front; returns the system's count or -1 with `errno`.
    ssize_t SendFileRange(int fd, Item& front);
    // Sends the texts at the front in one call; returns the system's count or -1 with `errno`.
    ssize_t SendTexts(int fd);
    // Accounts `sent` bytes of the texts at the front as written.
    void Consume(std::size_t sent);
    void DropSentTexts();

    std::deque<Item> items_;
};

}  // namespace qv
