// The answer with a folder's listing.
#include "server/answer/listing_answer.h"

#include <utility>

#include "server/answer/zip_stream.h"
#include "server/http/folder_listing.h"

namespace qv {

void AnswerWithListing(Reply& reply, const AnswerFraming& framing, std::string_view shown_path,
                       std::shared_ptr<const ListedFolder> listed, bool offer_zip) {
    ListingPage listing = ListingPage::Of(shown_path, std::move(listed),
                                          offer_zip ? ZipHref(shown_path) : std::string());
    framing.Head(reply, 200, "OK", "text/html; charset=utf-8", listing.Length(),
                 "Cache-Control: no-cache\r\n");
    if (framing.WithBody()) reply.Pieces(listing.TakePieces());
}

}  // namespace qv
