// The program's own files, which are never served whatever the server directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/store_registry.h"

namespace qv {

// Knows the identities (device and inode) of the stores of the application directory, their
// temporary files and the program itself, so that a name, a path above them or a link cannot
// reach them. A store the program writes is known from the write itself; the others are looked
// up again at least once a second, for stores that the owner replaces by hand.
class ProtectedFiles {
  public:
    // Knows the stores written as `stores` notes them; `stores` must outlive this.
    explicit ProtectedFiles(StoreRegistry& stores) : stores_(stores) {}

    // Tells whether the file with this identity is one of the program's own.
    bool Contains(dev_t device, ino_t inode, const std::string& application_directory,
                  unsigned long long now_ms);
    // Every identity `Contains` knows now, sorted, for a reader that cannot ask it.
    std::vector<std::pair<dev_t, ino_t>> Identities(const std::string& application_directory,
                                                    unsigned long long now_ms);

  private:
    void RenewWhenDue(const std::string& application_directory, unsigned long long now_ms);
    void Renew(const std::string& application_directory);

    StoreRegistry& stores_;
    std::vector<std::pair<dev_t, ino_t>> identities_;
    std::string directory_;
    unsigned long long renewed_ms_ = 0;
    bool renewed_ = false;
};

}  // namespace qv
