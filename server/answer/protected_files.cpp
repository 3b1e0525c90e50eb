// Identities of the program's own files.
#include "server/answer/protected_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "support/files.h"
#include "support/store_file.h"

namespace qv {
namespace {

// Recognises the program's own files by device and inode, from two sources: the registry of
// written stores, asked on each call, and a cached list looked up by path. Both public calls renew
// that list first when it is due, so they share its age and its directory.
constexpr unsigned long long kRenewIntervalMs = 1000;

}  // namespace

void ProtectedFiles::RenewWhenDue(const std::string& application_directory,
                                  unsigned long long now_ms) {
    // A list made at 5000 ms still serves at 5999 and is renewed at 6000. A clock reading below
    // the last one wraps to a huge unsigned difference and so renews too.
    if (!renewed_ || application_directory != directory_ ||
        now_ms - renewed_ms_ >= kRenewIntervalMs) {
        Renew(application_directory);
        renewed_ms_ = now_ms;
    }
}

bool ProtectedFiles::Contains(dev_t device, ino_t inode, const std::string& application_directory,
                              unsigned long long now_ms) {
    RenewWhenDue(application_directory, now_ms);
    if (stores_.IsWrittenStore(device, inode)) return true;
    return std::find(identities_.begin(), identities_.end(), std::make_pair(device, inode)) !=
           identities_.end();
}

std::vector<std::pair<dev_t, ino_t>> ProtectedFiles::Identities(
    const std::string& application_directory, unsigned long long now_ms) {
    RenewWhenDue(application_directory, now_ms);
    std::vector<std::pair<dev_t, ino_t>> identities = stores_.WrittenIdentities();
    identities.insert(identities.end(), identities_.begin(), identities_.end());
    std::sort(identities.begin(), identities.end());
    // Sorting comes first because unique drops only neighbouring duplicates, such as a store known
    // from both sources; the listing filter's binary search needs the order as well.
    identities.erase(std::unique(identities.begin(), identities.end()), identities.end());
    return identities;
}

void ProtectedFiles::Renew(const std::string& application_directory) {
    identities_.clear();
    directory_ = application_directory;
    renewed_ = true;
    // stat follows this link to the running executable, which is listed even when the application
    // directory gives no usable path.
    std::vector<std::string> paths = {"/proc/self/exe"};
    if (const auto directory = WithTrailingBackslash(application_directory)) {
        static constexpr std::array<std::string_view, 6> kStores = {
            kSettingsFileName,  kAccessLogFileName,     kCounterFileName,
            kGuestbookFileName, kHeldGuestbookFileName, kBlockListFileName};
        for (std::string_view name : kStores) {
            paths.push_back(*directory + std::string(name));
            paths.push_back(TemporaryPathFor(paths.back()));
        }
    }
    for (const std::string& path : paths) {
        struct stat st {};
        // A path that cannot be looked up is skipped, so a store created later by hand is known
        // only from the next renewal.
        if (stat(path.c_str(), &st) == 0) identities_.emplace_back(st.st_dev, st.st_ino);
    }
}

}  // namespace qv
