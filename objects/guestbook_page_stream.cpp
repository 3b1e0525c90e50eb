// The guestbook page in pieces, with the address filled in across the pieces' boundaries.
#include "objects/guestbook_page_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/cp1252.h"

namespace qv {
namespace {

// The placeholder, in lower case; its first character has no other case.
constexpr std::string_view kAddressPlaceholder = "$ip";

bool IsPlaceholderAt(std::string_view text, std::size_t at) {
    for (std::size_t i = 0; i < kAddressPlaceholder.size(); ++i) {
        if (LowerCase1252(text[at + i]) != kAddressPlaceholder[i]) return false;
    }
    return true;
}

}  // namespace

GuestbookPageStream::GuestbookPageStream(std::string header, std::string footer, UniqueFd store,
                                         off_t store_size, std::string local_ip,
                                         std::size_t piece_size)
    : header_(std::move(header)),
      footer_(std::move(footer)),
      store_(std::move(store)),
      store_size_(store_size),
      local_ip_(std::move(local_ip)),
      piece_size_(std::max<std::size_t>(piece_size, 1)) {}

void GuestbookPageStream::Replace(std::string_view raw, std::string& out) {
    // The same left-to-right matching as the whole page's replacement: every position where a
    // whole placeholder fits is decided here, and the rest waits for the text that follows it.
    std::string& text = held_back_;
    text.append(raw);
    const std::string_view view = text;
    const std::size_t length = kAddressPlaceholder.size();
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at + length <= view.size()) {
        const void* found =
            std::memchr(view.data() + at, kAddressPlaceholder.front(), view.size() - at);
        if (found == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - view.data());
        if (at + length > view.size()) break;
        if (!IsPlaceholderAt(view, at)) {
            ++at;
            continue;
        }
        out.append(view, copied, at - copied);
        out.append(local_ip_);
        at += length;
        copied = at;
    }
    const std::size_t undecided = view.size() >= length - 1 ? view.size() - (length - 1) : 0;
    const std::size_t hold = std::max(copied, undecided);
    out.append(view, copied, hold - copied);
    text.erase(0, hold);
}

GuestbookPageStream::Step GuestbookPageStream::Next(std::string& piece) {
    piece.clear();
    while (piece.size() < piece_size_ && part_ != Part::kDone) {
        switch (part_) {
            case Part::kHeader:
                Replace(header_, piece);
                Replace("\r\n", piece);
                part_ = Part::kStore;
                break;
            case Part::kStore: {
                const off_t left = store_size_ - store_offset_;
                if (left <= 0) {
                    part_ = Part::kFooter;
                    break;
                }
                raw_.resize(static_cast<std::size_t>(
                    std::min<off_t>(left, static_cast<off_t>(piece_size_))));
                const ssize_t got = pread(store_.Get(), raw_.data(), raw_.size(), store_offset_);
                if (got < 0 && errno == EINTR) break;
                if (got < 0) return Step::kFailed;
                // A store cut shorter meanwhile ends where it now ends.
                if (got == 0) {
                    part_ = Part::kFooter;
                    break;
                }
                store_offset_ += got;
                Replace(std::string_view(raw_.data(), static_cast<std::size_t>(got)), piece);
                break;
            }
            case Part::kFooter:
                Replace("\r\n", piece);
                Replace(footer_, piece);
                Replace("\r\n", piece);
                // Fewer bytes than a placeholder are left: none can begin there.
                piece.append(held_back_);
                held_back_.clear();
                part_ = Part::kDone;
                break;
            case Part::kDone:
                break;
        }
    }
    if (piece.empty()) return Step::kEnd;
    return Step::kPiece;
}

}  // namespace qv
