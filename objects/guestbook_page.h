// The generated guestbook page.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "objects/guestbook_page_stream.h"
#include "support/store_registry.h"

namespace qv {

// The guestbook page: `header`, CR LF, the whole of "guestbook.ini" of `application_directory`
// (nothing when it is missing or is not a regular file), CR LF, `footer`, CR LF; then every "$ip"
// in any letter case is replaced by `local_ip`. No further CR LF follows. A refused store is noted
// in `stores`.
std::string BuildGuestbookPage(StoreRegistry& stores, const std::string& header,
                               const std::string& footer, const std::string& application_directory,
                               const std::string& local_ip);

// The page of `BuildGuestbookPage`, ready to be sent.
struct GuestbookPage {
    enum class Kind {
        kWhole,         // `text` holds the page
        kStream,        // `stream` produces the page in pieces
        kNoDescriptor,  // the store could not be opened for want of a descriptor
    };
    Kind kind = Kind::kWhole;
    std::string text;
    std::unique_ptr<GuestbookPageStream> stream;
};

// Builds the page whole when header, store and footer hold at most `whole_limit` bytes together,
// and otherwise opens it as a stream of pieces of about `piece_size` bytes, so that a page of any
// size takes bounded memory.
GuestbookPage ComposeGuestbookPage(StoreRegistry& stores, const std::string& header,
                                   const std::string& footer,
                                   const std::string& application_directory,
                                   const std::string& local_ip, std::size_t whole_limit,
                                   std::size_t piece_size = kGuestbookPieceSize);

}  // namespace qv
