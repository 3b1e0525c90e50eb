// A folder as one ZIP archive, made piece by piece as the connection drains.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/listing_snapshot.h"
#include "support/piece_source.h"
#include "support/unique_fd.h"

namespace qv {

// The query that asks for a listed folder as a ZIP archive: "/photos/?zip".
inline constexpr std::string_view kZipQuery = "zip";

// The link target of "Download this folder as ZIP" on the listing of the folder requested as
// `shown_path` (UTF-8, beginning and ending with "/"): the folder's path, percent-encoded, then
// "?zip".
std::string ZipHref(std::string_view shown_path);
// The archive's file name for that folder: its name and ".zip", "site.zip" for the top.
std::string ZipFileName(std::string_view shown_path);

struct ZipLimits {
    // Each folder holds what its listing shows: the first this many entries in the listing's order.
    ListingLimits listing{};
    // Folders deeper than this below the archived one are left out, with what they hold.
    std::size_t max_depth = 32;
    // The archive's index, which must be held until its end, may take this much memory; an archive
    // whose index would take more fails.
    std::size_t max_index_bytes = std::size_t{64} * 1024 * 1024;
    // File bytes read for one piece.
    std::size_t piece_size = std::size_t{256} * 1024;
};

// Produces the ZIP archive of an open folder: what the listing of each folder level would list,
// recursively, and nothing else: no link that leaves the archived folder (nor the server
// directory), no device or FIFO, nothing `filter` calls private, no dot-file, no folder twice
// within one path (a link to an ancestor). Names are UTF-8 with their folders, which are
// entries of their own ending in "/"; times are the entries' modification times.
//
// Members are stored as read, each followed by a data descriptor with its CRC-32 and size, so
// the archive goes out without waiting for anything but the files themselves; ZIP64 records are
// written for a member of 4 GiB or more, and at the end when the archive or its index passes
// 4 GiB or 65,535 entries. A file that shrinks as it is read is stored as read; one that grows is
// stored at the size it had when opened; one that cannot be opened is left out.
//
// The archive's length is not known before its end (files change and are only measured as they
// are opened), so an answer with it has no Content-Length: closing the connection ends the body.
//
// Memory stays bounded by the folder's depth: one listing snapshot and one descriptor per open
// level, one open file and one piece, plus the archive's index (the central directory, up to
// `max_index_bytes`). Destroying the source midway closes everything it holds. Each step reads
// folders and files on the caller's thread, where `filter` is called.
class ZipStream final : public PieceSource {
  public:
    ZipStream(UniqueFd folder, ListingFilter filter, ZipLimits limits = {});
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;
    ~ZipStream() override;

    // Replaces the content of `piece` with the next bytes of the archive; a piece is never empty.
    // Fails when the archive cannot be completed: descriptors or memory ran out, or the index grew
    // past its limit.
    Step Next(std::string& piece) override;

  private:
    struct Level;
    struct Member;

    // One unit of work appended to `piece`; false when the archive cannot be completed.
    bool Advance(std::string& piece);
    bool Enter(const ListingSnapshot::Entry& entry, Level& level, std::string& piece);
    bool StartFile(const ListingSnapshot::Entry& entry, Level& level, std::string& piece);
    bool ReadFile(std::string& piece);
    // Lists `folder` and opens it as the deepest level; false when descriptors ran out.
    bool PushLevel(UniqueFd folder, std::string prefix, dev_t dev, ino_t ino);
    bool AddToIndex(const Member& member);
    void Finish(std::string& piece);

    ListingFilter filter_;
    ZipLimits limits_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::unique_ptr<Member> file_;
    // The central directory as it will be sent, and how much of it has gone out.
    std::string index_;
    std::size_t index_sent_ = 0;
    std::uint64_t entries_ = 0;
    // Bytes of the archive given out before the piece being made.
    std::uint64_t written_ = 0;
    enum class Part { kMembers, kIndex, kDone, kFailed };
    Part part_ = Part::kMembers;
};

}  // namespace qv
