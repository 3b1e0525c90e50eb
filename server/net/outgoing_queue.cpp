// The write side of one connection: partial writes are kept as offsets into the front items.
#include "server/net/outgoing_queue.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>

namespace qv {
namespace {

constexpr std::size_t kMaxIovecs = 64;

}  // namespace

void OutgoingQueue::AddText(std::string text) { items_.push_back(Item{std::move(text)}); }

void OutgoingQueue::AddFile(UniqueFd file, off_t length, off_t offset) {
    Item item;
    item.file = std::move(file);
    item.file_offset = offset;
    item.file_end = offset + length;
    items_.push_back(std::move(item));
}

void OutgoingQueue::AddPieces(std::unique_ptr<PieceSource> source) {
    Item item;
    item.source = std::move(source);
    items_.push_back(std::move(item));
}

OutgoingQueue::Result OutgoingQueue::WriteTo(int fd) {
    Result result;
    std::size_t source_sent = 0;
    while (!items_.empty()) {
        Item& front = items_.front();
        if (front.IsSource() && front.IsDrained()) {
            front.offset = 0;
            front.data.clear();
            PieceSource::Step step = PieceSource::Step::kFailed;
            try {
                step = front.source->Next(front.data);
            } catch (const std::bad_alloc&) {
                // A source that cannot allocate its piece has failed like any other.
            }
            if (step == PieceSource::Step::kFailed)
                return {Outcome::kSourceFailed, result.progressed};
            if (step == PieceSource::Step::kEnd) items_.pop_front();
            continue;
        }
        if (front.IsFile() && front.file_offset >= front.file_end) {
            items_.pop_front();
            continue;
        }
        const bool file = front.IsFile();
        const std::size_t wanted = file ? PieceLength(front.file_offset, front.file_end) : 0;
        const ssize_t sent = file ? SendFileRange(fd, front) : SendTexts(fd);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return {Outcome::kBlocked, result.progressed};
            return {Outcome::kFailed, result.progressed};
        }
        if (file) {
            if (sent == 0) {
                // The file became shorter than it was when the send was queued.
                front.file_end = front.file_offset;
                continue;
            }
            result.progressed = true;
            // A short send filled the socket: the call that would only say so is saved.
            if (static_cast<std::size_t>(sent) < wanted) return {Outcome::kBlocked, true};
            if (front.file_offset < front.file_end) return {Outcome::kTurnOver, true};
            continue;
        }
        const bool from_source = front.IsSource();
        Consume(static_cast<std::size_t>(sent));
        // An empty text still counts as handed over.
        DropSentTexts();
        if (sent > 0) result.progressed = true;
        // A source takes its turns as a file does: a socket that takes megabytes must not keep
        // the loop producing pieces for it while other connections wait.
        if (from_source) {
            source_sent += static_cast<std::size_t>(sent);
            if (source_sent >= kFilePiece && !items_.empty()) return {Outcome::kTurnOver, true};
        }
    }
    return result;
}

std::size_t OutgoingQueue::PieceLength(off_t offset, off_t end) {
    constexpr auto kPiece = static_cast<off_t>(kFilePiece);
    constexpr auto kShift = static_cast<off_t>(kPieceShift);
    const off_t boundary = (offset + kShift) / kPiece * kPiece + kPiece - kShift;
    return static_cast<std::size_t>(std::min(end, boundary) - offset);
}

ssize_t OutgoingQueue::SendFileRange(int fd, Item& front) {
    return sendfile(fd, front.file.Get(), &front.file_offset,
                    PieceLength(front.file_offset, front.file_end));
}

ssize_t OutgoingQueue::SendTexts(int fd) {
    std::array<iovec, kMaxIovecs> vectors{};
    std::size_t count = 0;
    for (auto it = items_.begin(); it != items_.end() && !it->IsFile() && count < kMaxIovecs;
         ++it) {
        // The next piece of a source is taken once the ones before it are out.
        if (it->IsSource() && it->IsDrained()) break;
        vectors[count].iov_base = it->data.data() + it->offset;
        vectors[count].iov_len = it->data.size() - it->offset;
        ++count;
        // What follows a source waits for the rest of its pieces.
        if (it->IsSource()) break;
    }
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    // The last piece of an answer is held back for a moment, so that the close that usually
    // follows sends it and the end of the connection in one segment.
    return sendmsg(fd, &message, MSG_NOSIGNAL | MSG_MORE);
}

void OutgoingQueue::Consume(std::size_t sent) {
    while (sent > 0) {
        Item& item = items_.front();
        const std::size_t rest = item.data.size() - item.offset;
        if (sent < rest) {
            item.offset += sent;
            return;
        }
        sent -= rest;
        if (item.IsSource()) {
            item.offset = item.data.size();
            return;
        }
        items_.pop_front();
    }
}

void OutgoingQueue::DropSentTexts() {
    while (!items_.empty() && items_.front().IsSentText()) items_.pop_front();
}

}  // namespace qv
