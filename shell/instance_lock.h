// The single-instance lock: one running program per user session.
#pragma once

#include <string>

#include "support/unique_fd.h"

namespace qv {

// A lock that one running instance holds; the system releases it when the process ends, however
// it ends.
class InstanceLock {
  public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of the file at `path`, creating it when missing. Returns false when another
    // holder has it or the file cannot be opened (a symlink is not followed); the lock is not
    // held then.
    bool Acquire(const std::string& path);
    void Release() { fd_.Reset(); }
    bool Held() const { return fd_.IsOpen(); }

  private:
    UniqueFd fd_;
};

// The lock file of the user's session: in $XDG_RUNTIME_DIR when that is an absolute path to a
// directory, else in /tmp named with the user id.
std::string DefaultInstanceLockPath();

}  // namespace qv
