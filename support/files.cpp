// File routines over host paths.
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/unique_fd.h"

namespace qv {
namespace {

bool IsHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool IsRegularFile(int dir_fd, const char* name) {
    struct stat st {};
    return fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
    // Iterative matching with one backtrack point for the latest "*": linear in practice and
    // never recursive, whatever the pattern.
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        // "*" is tested first: a name may hold "*" itself, and taking the pattern's "*" as a
        // literal there would drop its resumption point.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p, ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool FileExists(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    const std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string_view::npos ? std::string(".")
                      : slash == 0                    ? std::string("/")
                                                      : std::string(path.substr(0, slash));
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty()) last = "*";

    if (last.find_first_of("*?") == std::string_view::npos) {
        if (IsHidden(last)) return false;
        return IsRegularFile(AT_FDCWD, std::string(path).c_str());
    }

    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return false;
    bool found = false;
    while (!found) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (IsHidden(name) || !MatchesWildcard(last, name)) continue;
        found = IsRegularFile(dirfd(listing), entry->d_name);
    }
    closedir(listing);
    return found;
}

std::string ReadWholeFile(std::string_view path) {
    if (path.empty() || !FileExists(path)) return {};
    // Non-blocking so that a file swapped for a pipe after the test above never stalls the caller.
    const UniqueFd fd(
        open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return {};
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // A writer that holds an exclusive lock is in the middle of changing the file.
    if (flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) return {};

    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    for (;;) {
        if (have == text.size()) text.resize(text.size() + 4096);
        const ssize_t got = read(fd.Get(), text.data() + have, text.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    return text;
}

std::optional<std::string> WithTrailingBackslash(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::string out(path);
    if (out.back() != '/') out += '/';
    return out;
}

}  // namespace qv
