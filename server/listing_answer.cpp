// The answer with a folder's listing, sent once the listing reader has it.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/http/folder_listing.h"
#include "server/server.h"

namespace qv {

HttpServer::Outcome HttpServer::AskForListing(std::int16_t index, ClientRequest& request,
                                              UniqueFd folder, const std::string& shown_path,
                                              const HttpFraming& framing) {
    const std::uint64_t wait = ++listing_waits_;
    request.listing_wait = wait;
    // The answer keeps only what its head needs, not the request's target.
    HttpFraming head{framing.version, framing.head_only, {}};
    auto answer = [this, index, wait, shown = shown_path,
                   head = std::move(head)](std::shared_ptr<const ListedFolder> listed) {
        // The request may have gone meanwhile, and its element been given to another.
        const auto found = requests_.find(index);
        if (found == requests_.end() || found->second.listing_wait != wait) return;
        found->second.listing_wait = 0;
        ListingPage listing = ListingPage::Of(shown, std::move(listed));
        sckWS_.SendData(index, HttpHead(head, 200, "OK", "text/html; charset=utf-8",
                                        listing.Length(), "Cache-Control: no-cache\r\n"));
        if (!head.head_only) sckWS_.SendPieces(index, listing.TakePieces());
    };
    listings_.Ask(wait, std::move(folder), server_directory_.RootPath().value_or(std::string()),
                  protected_files_.Identities(application_directory_, loop_.Now()),
                  std::move(answer));
    return Outcome::kKept;
}

}  // namespace qv
