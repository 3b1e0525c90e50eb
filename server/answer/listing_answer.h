// The answer with a folder's listing, once the listing reader has it.
#pragma once

#include <memory>
#include <string_view>

#include "server/answer/answer_framing.h"
#include "server/answer/reply.h"
#include "server/http/folder_listing.h"

namespace qv {

// The listing page of `listed` (empty without it), shown as `shown_path`, in `framing`; with
// `offer_zip`, the page links to the folder's ZIP download; with `offer_upload` (the upload
// folder's listing), to the upload page.
void AnswerWithListing(Reply& reply, const AnswerFraming& framing, std::string_view shown_path,
                       std::shared_ptr<const ListedFolder> listed, bool offer_zip = false,
                       bool offer_upload = false);

}  // namespace qv
