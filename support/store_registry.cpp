// The written and refused stores of one owner.
#include "support/store_registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace qv {

StoreRegistry::StoreRegistry(Notice notice) : notice_(std::move(notice)) {}

void StoreRegistry::NoteRefused(const std::string& path) {
    if (std::find(refused_.begin(), refused_.end(), path) != refused_.end()) return;
    refused_.push_back(path);
    if (notice_) notice_(path);
}

void StoreRegistry::NoteWritten(const std::string& path, dev_t device, ino_t inode) {
    ++writes_;
    for (WrittenStore& store : written_) {
        if (store.path == path) {
            store.device = device;
            store.inode = inode;
            return;
        }
    }
    written_.push_back(WrittenStore{path, device, inode});
}

// A store deleted since frees its inode number for any new file, so a store counts only while
// its path still leads to it.
bool StoreRegistry::StillThere(const WrittenStore& store) {
    struct stat st {};
    return stat(store.path.c_str(), &st) == 0 && st.st_dev == store.device &&
           st.st_ino == store.inode;
}

bool StoreRegistry::IsWrittenStore(dev_t device, ino_t inode) {
    for (auto it = written_.begin(); it != written_.end(); ++it) {
        if (it->device != device || it->inode != inode) continue;
        if (StillThere(*it)) return true;
        written_.erase(it);
        return false;
    }
    return false;
}

std::vector<std::pair<dev_t, ino_t>> StoreRegistry::WrittenIdentities() {
    std::vector<std::pair<dev_t, ino_t>> identities;
    std::erase_if(written_, [](const WrittenStore& store) { return !StillThere(store); });
    for (const WrittenStore& store : written_) identities.emplace_back(store.device, store.inode);
    return identities;
}

}  // namespace qv
