// What an answer works with: the server's parts, what the request cycle knows of the request,
// and the reply it writes through.
#pragma once

#include <sys/types.h>

#include <string>

#include "objects/guestbook_guard.h"
#include "objects/hit_counter.h"
#include "server/answer/answer_framing.h"
#include "server/answer/protected_files.h"
#include "server/answer/reply.h"
#include "server/answer/served_file.h"
#include "server/answer/upload_answer.h"
#include "server/answer/zip_answer.h"
#include "server/http/media_types.h"
#include "server/server_options.h"
#include "server/server_state.h"
#include "support/store_registry.h"
#include "support/unique_fd.h"

namespace qv {

// The server's parts that answers read and write. Each outlives every answer; the options and the
// state are read afresh at every answer.
struct AnswerParts {
    const ServerOptions& options;
    const ServerState& state;
    // Holds the stores, as the host's bytes.
    const std::string& application_directory;
    StoreRegistry& stores;
    ServedDirectory& directory;
    ProtectedFiles& protected_files;
    HitCounter& hit_counter;
    const MediaTypes& media_types;
    EntryIntervalGate& entry_gate;
    // Where uploads go; no folder while uploads are off.
    const UploadPlace& upload_place;
    ZipCounter& zip_counter;
};

// What the request cycle knows of one request's connection and moment, asked for only by the
// answers that need it.
class AnswerSite {
  public:
    virtual ~AnswerSite() = default;
    // What `$ip` becomes in a page.
    virtual std::string PageAddress() = 0;
    // The client's dotted address.
    virtual std::string PeerAddress() = 0;
    // The loop's time, in milliseconds.
    virtual unsigned long long Now() = 0;
    // Asks for the listing of `folder` (shown as `shown_path`); once it is read, the cycle answers
    // with it in `framing`.
    virtual void AskForListing(UniqueFd folder, std::string shown_path, AnswerFraming framing) = 0;
};

// One request's answer: the parts, the site and the reply, and the request as gathered, which a
// stored guestbook entry empties.
struct AnswerScope {
    const AnswerParts& parts;
    AnswerSite& site;
    Reply& reply;
    std::string& request_text;

    // Whether the file of this identity is one of the program's own, which is never served.
    bool IsPrivate(dev_t device, ino_t inode) const {
        return parts.protected_files.Contains(device, inode, parts.application_directory,
                                              site.Now());
    }
};

}  // namespace qv
