// The guestbook page of a store too large to hold, produced in pieces.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "support/piece_source.h"
#include "support/unique_fd.h"

namespace qv {

// Bytes of the store read for each piece.
inline constexpr std::size_t kGuestbookPieceSize = std::size_t{64} * 1024;

// Produces the guestbook page (header, CR LF, the store, CR LF, footer, CR LF, every "$ip" in any
// letter case replaced by the address) in pieces of about `piece_size` bytes. Joined, the pieces
// are byte for byte the page built whole, wherever the pieces' boundaries fall.
// A failed step means the store could not be read: the page cannot be completed.
class GuestbookPageStream final : public PieceSource {
  public:
    // Reads the store from `store` from its start, up to `store_size` bytes: the store as it was
    // when the page was asked for.
    GuestbookPageStream(std::string header, std::string footer, UniqueFd store, off_t store_size,
                        std::string local_ip, std::size_t piece_size = kGuestbookPieceSize);

    // Replaces the content of `piece` with the next bytes of the page; a piece is never empty.
    Step Next(std::string& piece) override;

  private:
    enum class Part { kHeader, kStore, kFooter, kDone };
    // Appends `raw` to `out` with every address placeholder replaced, holding back the last bytes
    // that could begin one continued in the next part.
    void Replace(std::string_view raw, std::string& out);

    std::string header_;
    std::string footer_;
    UniqueFd store_;
    off_t store_size_;
    off_t store_offset_ = 0;
    std::string local_ip_;
    std::size_t piece_size_;
    Part part_ = Part::kHeader;
    // The end of the text so far that may be the start of a placeholder.
    std::string held_back_;
    std::string raw_;
};

}  // namespace qv
