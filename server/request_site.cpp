// The site of a request's answers, over the server's sockets, loop and listing reader.
#include "server/request_site.h"

#include <memory>
#include <utility>

#include "server/answer/listing_answer.h"
#include "server/server.h"
#include "server/socket_reply.h"

namespace qv {

// Passes an answer's questions on to the server, and lets an answer that needs a folder's listing
// be finished later by a callback. That callback finds its request again by element index and wait
// number, since the request may be gone by then.
std::string RequestSite::PageAddress() { return server_.PageAddress(); }

std::string RequestSite::PeerAddress() { return server_.sckWS_.RemoteHostIP(index_); }

unsigned long long RequestSite::Now() { return server_.loop_.Now(); }

void RequestSite::AskForListing(UniqueFd folder, std::string shown_path, AnswerFraming framing) {
    // A local reference lets the callback capture the server without holding this site.
    HttpServer& server = server_;
    // Incremented before use, so the first wait is 1 and 0 keeps meaning none.
    const std::uint64_t wait = ++server.listing_waits_;
    request_.listing_wait = wait;
    const bool offer_zip = IsOn(server.options_.Zip);
    // Must come before the capture below, which moves the path away.
    const bool offer_upload = IsUploadFolderListing(server.uploads_.Place(), shown_path);
    auto answer = [&server, index = index_, wait, shown = std::move(shown_path),
                   framing = std::move(framing), offer_zip,
                   offer_upload](std::shared_ptr<const ListedFolder> listed) {
        // The request may have gone meanwhile, and its element been given to another.
        const auto found = server.requests_.find(index);
        // If wait 7 was asked for and the element's new request waits under 8, the listing for 7
        // is dropped.
        if (found == server.requests_.end() || found->second.listing_wait != wait) return;
        found->second.listing_wait = 0;
        SocketReply reply(server.sckWS_, index);
        AnswerWithListing(reply, framing, shown, std::move(listed), offer_zip, offer_upload);
    };
    server.listings_.Ask(
        wait, std::move(folder), server.server_directory_.RootPath().value_or(std::string()),
        server.protected_files_.Identities(server.application_directory_, server.loop_.Now()),
        std::move(answer));
}

}  // namespace qv
