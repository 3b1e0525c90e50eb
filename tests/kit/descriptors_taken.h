// Runs a test with the process's descriptor table full, and counts what it has open.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <vector>

#include "support/unique_fd.h"

namespace qv::test {

// The descriptors the process has open now.
std::size_t OpenDescriptorCount();

// Takes every descriptor the process could still open, under a soft limit lowered to a little
// above the highest one open, and gives them back when it ends.
class DescriptorsTaken {
  public:
    DescriptorsTaken();
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;
    ~DescriptorsTaken();

  private:
    rlimit saved_{};
    std::vector<UniqueFd> held_;
};

}  // namespace qv::test
