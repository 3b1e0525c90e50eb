// What one server knows of its stores in this run: the ones it wrote and the ones it refused.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// The written stores' latest identities, the count of successful writes and the refused stores
// of one owner. The store functions note into it; nothing is shared between two registries.
class StoreRegistry {
  public:
    using Notice = std::function<void(const std::string& path)>;

    // `notice` is called with the path of every store refused for the first time (once per path);
    // an empty one hears nothing.
    explicit StoreRegistry(Notice notice = {});
    StoreRegistry(const StoreRegistry&) = delete;
    StoreRegistry& operator=(const StoreRegistry&) = delete;

    // Notes that the store at `path` was left alone as no regular file, and tells the notice when
    // the path is new.
    void NoteRefused(const std::string& path);
    // Notes a successful write of the store at `path`, whose file now has this identity.
    void NoteWritten(const std::string& path, dev_t device, ino_t inode);

    // Counts the successful writes noted so far.
    unsigned long WriteCount() const { return writes_; }
    // Tells whether the file with this device and inode is the latest version of a store written
    // here, so that a replaced store is known without looking it up again.
    bool IsWrittenStore(dev_t device, ino_t inode);
    // The identities for which `IsWrittenStore` holds now.
    std::vector<std::pair<dev_t, ino_t>> WrittenIdentities();

  private:
    struct WrittenStore {
        std::string path;
        dev_t device;
        ino_t inode;
    };
    static bool StillThere(const WrittenStore& store);

    Notice notice_;
    unsigned long writes_ = 0;
    // A handful of paths at most.
    std::vector<WrittenStore> written_;
    std::vector<std::string> refused_;
};

}  // namespace qv
