// Finding and reading the files of the server directory.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/listing_snapshot.h"
#include "support/unique_fd.h"

namespace qv {

// Largest page that is read whole and has its placeholders filled.
inline constexpr off_t kMaxPageSize = off_t{1024} * 1024;
// A NUL byte in this many first bytes makes a file binary.
inline constexpr std::size_t kBinaryProbeSize = std::size_t{8} * 1024;

struct ServedFile {
    enum class Kind {
        kMissing,       // no regular, visible file of that name beneath the server directory
        kUnreadable,    // the file exists but cannot be read
        kNoDescriptor,  // no descriptor was free to open it
        kPage,          // a text of at most kMaxPageSize bytes, in `content`
        kBinary,        // a binary file of at most kMaxPageSize bytes, open as `fd`, sent as it is
        kLarge,         // a larger file, open as `fd`, to be sent as it is
    };
    Kind kind = Kind::kMissing;
    std::string content;
    UniqueFd fd;
    off_t size = 0;
};

// The server directory, opened once and looked up relative to that handle. A symlink is followed
// when its target lies inside the directory, however it is written (absolute, or up and back
// down); nothing is found outside it.
class ServedDirectory {
  public:
    // How a lookup is kept inside the directory: by the kernel's openat2 where it can, else by
    // checking what a plain lookup reached, as on kernels without openat2 (which tests choose).
    enum class Containment { kKernelWherePossible, kCheckAfterOpen };

    explicit ServedDirectory(Containment containment = Containment::kKernelWherePossible)
        : containment_(containment) {}
    ServedDirectory(const ServedDirectory&) = delete;
    ServedDirectory& operator=(const ServedDirectory&) = delete;

    // Looks up `relative` (a host path, "/" separated) beneath the directory `root`. Devices,
    // pipes and other files that are not regular are never opened, and a file for which
    // `is_private` holds is missing. A `kBinary` or `kLarge` result hands its descriptor to the
    // caller.
    ServedFile Open(const std::string& root, std::string_view relative,
                    const std::function<bool(dev_t, ino_t)>& is_private);

    // Opens the folder `relative` (empty for `root` itself) beneath `root` for reading its
    // entries, by the same containment as files; nothing when it is no folder beneath `root`.
    UniqueFd OpenFolder(const std::string& root, std::string_view relative);
    // Whether the resolved path `path` lies beneath the directory opened last (or is it).
    bool Contains(std::string_view path) const;
    // The resolved path of the directory opened last; nothing when none is open.
    std::optional<std::string> RootPath() const;
    // Whether the resolved path `path` lies beneath the resolved directory `root_path` (or is it).
    static bool IsWithin(std::string_view path, std::string_view root_path);

    // Opens the directory `root` ahead of the first request, so the server holds the same
    // descriptors from its start to its stop.
    void Prepare(const std::string& root);

  private:
    bool OpenRoot(const std::string& root);
    bool RootWasReplaced() const;
    // Opens `relative` read-only, only when it ends at a regular file beneath the directory,
    // however many links it passes; none with `error` set otherwise.
    UniqueFd OpenBeneath(const char* relative, int& error) const;
    // The same by a plain lookup, kept only when what it reached is a regular file beneath the
    // directory's own resolved path.
    UniqueFd OpenChecked(const char* relative, int& error) const;

    Containment containment_;
    std::string root_;
    UniqueFd root_fd_;
    dev_t root_device_ = 0;
    ino_t root_inode_ = 0;
};

// What listings and archives leave out: the files of `private_files` (sorted, as
// `ProtectedFiles::Identities` gives them), and links that resolve outside `server_directory` (a
// resolved path; every link when it is empty). Holds copies of both, so it may run on any thread.
ListingFilter ServedListingFilter(std::string server_directory,
                                  std::vector<std::pair<dev_t, ino_t>> private_files);

}  // namespace qv
