// The outgoing queue on a socket pair: partial writes resume where they stopped, a full socket
// says blocked, a failed one says failed, and the bytes arrive in the order queued.
#include "server/net/outgoing_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <vector>

#include "tests/kit/temp_dir.h"

namespace qv::test {
namespace {

// Two connected stream sockets; the writing end is non-blocking with a small send buffer, so
// a few kilobytes fill it.
struct SocketPair {
    // These are EXPECT checks because GoogleTest's ASSERT macros cannot be used in a constructor,
    // so a failed call is recorded and construction goes on.
    SocketPair() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        writer = UniqueFd(fds[0]);
        reader = UniqueFd(fds[1]);
        const int small = 4096;
        EXPECT_EQ(setsockopt(writer.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        // F_SETFL replaces the status flags, but close-on-exec from SOCK_CLOEXEC is a descriptor
        // flag and stays set.
        EXPECT_EQ(fcntl(writer.Get(), F_SETFL, O_NONBLOCK), 0);
        // Drain depends on this: with a blocking reader its last read would wait for more bytes
        // instead of returning -1.
        EXPECT_EQ(fcntl(reader.Get(), F_SETFL, O_NONBLOCK), 0);
    }
    // Reads what has arrived, without waiting.
    std::string Drain() {
        std::string got;
        char buffer[65536];
        // The loop ends on -1 (nothing there yet) and on 0 (the writer has closed) alike, so an
        // empty result does not tell the two apart.
        for (ssize_t n; (n = read(reader.Get(), buffer, sizeof buffer)) > 0;) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    UniqueFd writer;
    UniqueFd reader;
};

// Gives its pieces in turn, then ends or fails.
class Pieces : public PieceSource {
  public:
    Pieces(std::vector<std::string> pieces, bool fail) : pieces_(std::move(pieces)), fail_(fail) {}
    // Hands out a copy of the next piece. An empty string still counts as a piece and not as the
    // end. Once the pieces are used up, next_ stays put, so each later call gives the same end or
    // failure and leaves the argument untouched.
    Step Next(std::string& piece) override {
        if (next_ < pieces_.size()) {
            piece = pieces_[next_++];
            return Step::kPiece;
        }
        return fail_ ? Step::kFailed : Step::kEnd;
    }

  private:
    std::vector<std::string> pieces_;
    // Takes effect after the last piece, so {"piece"} with true gives kPiece first and kFailed on
    // the second call.
    bool fail_;
    std::size_t next_ = 0;
};

// Repeats 23 consecutive byte values from the seed. 23 divides no power of two (4096 leaves a
// remainder of 2), so a write resumed one block too early or too late shows up as different bytes.
std::string Pattern(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i % 23);
    return text;
}

UniqueFd OpenFile(const std::string& path) { return UniqueFd(open(path.c_str(), O_RDONLY)); }

TEST(OutgoingQueue, PartialWritesOfEveryKindResumeInOrder) {
    TempDir dir;
    const std::string file_bytes = Pattern(std::size_t{300} * 1024, 'f');
    // The file is longer than the size given to AddFile below, so a queue that read to the end of
    // the file would send the extra words and break the comparison.
    WriteFile(dir / "data.bin", file_bytes + "not announced");
    const std::string first = Pattern(std::size_t{100} * 1024, 'a');
    const std::string piece = Pattern(std::size_t{50} * 1024, 'p');

    SocketPair pair;
    OutgoingQueue queue;
    queue.AddText(first);
    // Empty entries have nothing to write. This text, and the empty piece in the source below,
    // must neither stall the queue nor end it early.
    queue.AddText("");
    queue.AddFile(OpenFile(dir / "data.bin"), static_cast<off_t>(file_bytes.size()));
    queue.AddPieces(std::make_unique<Pieces>(std::vector<std::string>{piece, "", "end"}, false));
    queue.AddText("|tail");
    const std::string expected = first + file_bytes + piece + "end|tail";

    std::string received;
    int blocked = 0;
    OutgoingQueue::Result result;
    // The cap turns a queue that makes no headway into a failed check on the last outcome instead
    // of a test that hangs.
    for (int round = 0; round < 10'000; ++round) {
        result = queue.WriteTo(pair.writer.Get());
        // A piece of the file taken whole ends the turn as well.
        if (result.outcome == OutgoingQueue::Outcome::kBlocked) {
            ++blocked;
        } else if (result.outcome != OutgoingQueue::Outcome::kTurnOver) {
            break;
        }
        // Emptying the reader after each turn makes the room that the next write needs.
        received += pair.Drain();
    }
    // The loop breaks before draining, so the bytes of the final turn are still in the socket
    // here.
    received += pair.Drain();
    EXPECT_EQ(result.outcome, OutgoingQueue::Outcome::kWritten);
    EXPECT_TRUE(queue.Empty());
    // About 450 KB through a small buffer has to block many times. Without this check, a roomy
    // buffer would let the test pass with no write ever resumed.
    EXPECT_GT(blocked, 10) << "the socket never filled, so no write was partial";
    EXPECT_EQ(received.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 460,808 bytes
    // each.
    EXPECT_TRUE(received == expected);
}

TEST(OutgoingQueue, AFullSocketSaysBlockedUntilItDrains) {
    SocketPair pair;
    OutgoingQueue queue;
    // One megabyte is far more than the small send buffer takes, so the first call must stop
    // part-way: blocked, yet with progress.
    queue.AddText(Pattern(std::size_t{1024} * 1024, 'b'));
    const OutgoingQueue::Result first = queue.WriteTo(pair.writer.Get());
    EXPECT_EQ(first.outcome, OutgoingQueue::Outcome::kBlocked);
    EXPECT_TRUE(first.progressed);
    // Nothing has been read in between, so this call finds the socket as full as the last one left
    // it.
    const OutgoingQueue::Result again = queue.WriteTo(pair.writer.Get());
    EXPECT_EQ(again.outcome, OutgoingQueue::Outcome::kBlocked);
    EXPECT_FALSE(again.progressed) << "nothing fits a full socket";
    EXPECT_FALSE(queue.Empty());
    EXPECT_FALSE(pair.Drain().empty());
    EXPECT_TRUE(queue.WriteTo(pair.writer.Get()).progressed);
}

TEST(OutgoingQueue, SaysFailedForAClosedPeerAndForAFailedSource) {
    // Streaming a file to a peer that went away raises the signal the program ignores.
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    WriteFile(dir / "data.bin", "file bytes");
    // When file and source_fails are both false, the row queues a plain text. The arrived text is
    // compared only where the peer stays open.
    const struct {
        const char* name;
        bool close_peer;
        bool file;
        bool source_fails;
        OutgoingQueue::Outcome expected;
        const char* arrived;
    } rows[] = {
        {"a text to a closed peer", true, false, false, OutgoingQueue::Outcome::kFailed, ""},
        {"a file to a closed peer", true, true, false, OutgoingQueue::Outcome::kFailed, ""},
        {"a source that fails after a piece", false, false, true,
         OutgoingQueue::Outcome::kSourceFailed, "head|piece"},
        {"a file shorter than announced ends where the file does", false, true, false,
         OutgoingQueue::Outcome::kWritten, "file bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SocketPair pair;
        OutgoingQueue queue;
        if (row.file) {
            // Announces 1000 bytes for a file of 10, which the last row expects to end as written
            // after those 10.
            queue.AddFile(OpenFile(dir / "data.bin"), 1000);
        } else if (row.source_fails) {
            queue.AddText("head|");
            queue.AddPieces(std::make_unique<Pieces>(std::vector<std::string>{"piece"}, true));
            // Queued behind the failing source. The expected bytes stop at "head|piece", so a
            // failure must keep later entries from going out.
            queue.AddText("|never");
        } else {
            queue.AddText("text");
        }
        // Done before the first write, so the queue meets the closed peer at once and not half-way
        // through.
        if (row.close_peer) pair.reader.Reset();
        // A short file send reads as a full socket; the next write finds the file's end.
        OutgoingQueue::Outcome outcome = OutgoingQueue::Outcome::kBlocked;
        for (int round = 0; round < 3 && outcome == OutgoingQueue::Outcome::kBlocked; ++round) {
            outcome = queue.WriteTo(pair.writer.Get()).outcome;
        }
        EXPECT_EQ(outcome, row.expected);
        if (!row.close_peer) {
            EXPECT_EQ(pair.Drain(), row.arrived);
        }
    }
}

TEST(OutgoingQueue, AFileOrASourceGoesOnePieceATurnWhileTheSocketHasRoom) {
    TempDir dir;
    const std::string bytes = Pattern(OutgoingQueue::kFilePiece * 2 + 100, 'z');
    WriteFile(dir / "data.bin", bytes);
    for (const bool from_file : {true, false}) {
        SCOPED_TRACE(from_file ? "file" : "source");
        SocketPair pair;
        // Room for a whole piece, so only the turn's bound stops the write.
        const int roomy = 4 * 1024 * 1024;
        ASSERT_EQ(setsockopt(pair.writer.Get(), SOL_SOCKET, SO_SNDBUF, &roomy, sizeof roomy), 0);
        ASSERT_EQ(setsockopt(pair.reader.Get(), SOL_SOCKET, SO_RCVBUF, &roomy, sizeof roomy), 0);
        OutgoingQueue queue;
        if (from_file) {
            queue.AddFile(OpenFile(dir / "data.bin"), static_cast<off_t>(bytes.size()));
        } else {
            std::vector<std::string> pieces;
            const std::size_t piece = std::size_t{64} * 1024;
            // substr cuts the last piece short at the end of the bytes, so the pieces join up to
            // exactly the file's content.
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                pieces.push_back(bytes.substr(at, piece));
            }
            queue.AddPieces(std::make_unique<Pieces>(std::move(pieces), false));
        }
        queue.AddText("|after");

        std::string received;
        std::vector<std::size_t> per_turn;
        OutgoingQueue::Result result;
        for (int round = 0; round < 1000; ++round) {
            result = queue.WriteTo(pair.writer.Get());
            const std::string got = pair.Drain();
            received += got;
            // Records only turns ended by the queue's own bound. A blocked or final turn stops for
            // another reason and would say nothing about that bound.
            if (result.outcome == OutgoingQueue::Outcome::kTurnOver) per_turn.push_back(got.size());
            if (result.outcome == OutgoingQueue::Outcome::kWritten) break;
            if (result.outcome != OutgoingQueue::Outcome::kTurnOver &&
                result.outcome != OutgoingQueue::Outcome::kBlocked) {
                break;
            }
        }
        EXPECT_EQ(result.outcome, OutgoingQueue::Outcome::kWritten);
        EXPECT_TRUE(received == bytes + "|after");
        // With no recorded turn the loop below would check nothing and still pass.
        ASSERT_FALSE(per_turn.empty()) << "the answer went in one write";
        for (const std::size_t sent : per_turn) EXPECT_LE(sent, OutgoingQueue::kFilePiece);
        if (from_file) {
            // The first piece is shorter, so that the later ones begin inside a page.
            constexpr std::size_t kPiece = OutgoingQueue::kFilePiece;
            // The content is 2 * kPiece + 100 bytes. The two full turns send 2 * kPiece -
            // kPieceShift, and the remaining kPieceShift + 100 go out with "|after" in the turn
            // that ends as kWritten, which is not recorded.
            EXPECT_EQ(per_turn,
                      (std::vector<std::size_t>{kPiece - OutgoingQueue::kPieceShift, kPiece}));
        }
    }
}

}  // namespace
}  // namespace qv::test
