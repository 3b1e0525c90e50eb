// The answer with a folder's listing.
#include "server/answer/listing_answer.h"

#include <utility>

#include "server/answer/upload_page.h"
#include "server/answer/zip_stream.h"
#include "server/http/folder_listing.h"

namespace qv {

// Builds the whole listing page first, so that its exact length can go into the head, then queues
// the body in pieces unless the framing leaves it out.
void AnswerWithListing(Reply& reply, const AnswerFraming& framing, std::string_view shown_path,
                       std::shared_ptr<const ListedFolder> listed, bool offer_zip,
                       bool offer_upload) {
    const std::string upload_link =
        offer_upload ? "<p>" + std::string(UploadPageLink()) + "</p>\n" : std::string();
    // An empty link text stands for an offer that is not made.
    ListingPage listing =
        ListingPage::Of(shown_path, std::move(listed),
                        offer_zip ? ZipHref(shown_path) : std::string(), upload_link);
    // The length is taken before TakePieces hands the content over.
    framing.Head(reply, 200, "OK", "text/html; charset=utf-8", listing.Length(),
                 "Cache-Control: no-cache\r\n");
    if (framing.WithBody()) reply.Pieces(listing.TakePieces());
}

}  // namespace qv
