// Tells whether a file may have changed without looking at its path: the system reports every
// change made through the file's folder, so a reader asks once per batch instead of each time.
#pragma once

#include <string>

#include "support/unique_fd.h"

namespace qv {

class FileWatch {
  public:
    FileWatch() = default;
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Watches the file at `path` (the host's bytes) from now on, whether it exists or not; its
    // folder must. Returns whether the system watches it; when it does not (no folder, no room for
    // another watch), `IsWatching` is false and the caller must look for itself.
    bool Watch(const std::string& path);
    // Watches nothing any more.
    void Stop();
    bool IsWatching() const { return fd_.IsOpen(); }

    // Whether the file may have been created, written, replaced, renamed or removed since the
    // last call (or since `Watch`): changes made before this call began are all reported. A watch
    // the system gave up (its folder removed or renamed, too many changes at once) reports a
    // change and stops watching.
    bool TakeChanges();

  private:
    UniqueFd fd_;
    int folder_watch_ = -1;
    std::string name_;
};

}  // namespace qv
