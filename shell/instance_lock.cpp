// The single-instance lock on flock(2).
#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "shell/host_directories.h"

namespace qv {

bool InstanceLock::Acquire(const std::string& path) {
    Release();
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!fd) return false;
    // A lock of the open file, not of the process: it ends with the descriptor, so a run that
    // crashed never blocks the next start.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return false;
    fd_ = std::move(fd);
    return true;
}

std::string DefaultInstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsDirectory(runtime)) {
        return std::string(runtime) + "/quorvane.lock";
    }
    return "/tmp/quorvane-" + std::to_string(getuid()) + ".lock";
}

}  // namespace qv
