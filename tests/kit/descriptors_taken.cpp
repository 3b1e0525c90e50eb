// The full descriptor table of a test.
#include "tests/kit/descriptors_taken.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>

namespace qv::test {

std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    if (DIR* listing = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(listing)) count += entry->d_name[0] != '.';
        closedir(listing);
    }
    // The listing's own descriptor is no part of what the process holds.
    return count > 0 ? count - 1 : 0;
}

DescriptorsTaken::DescriptorsTaken() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    if (DIR* listing = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(listing)) {
            highest = std::max(highest, std::atoi(entry->d_name));
        }
        closedir(listing);
    }
    // A table only a little larger than what is open now fills up after a few opens.
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest) + 16);
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.emplace_back(fd);
}

DescriptorsTaken::~DescriptorsTaken() {
    held_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
}

}  // namespace qv::test
