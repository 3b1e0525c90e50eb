// The generated guestbook page: the built-in header and footer around the whole guestbook store.
#include "objects/guestbook_page.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include "support/files.h"
#include "support/store_file.h"
#include "support/text.h"

namespace qv {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Reads from `fd` to its end; false when a read fails.
bool ReadToEnd(int fd, std::string& text) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The page built whole around the store open as `store` (none when it is not open).
std::string WholePage(const std::string& header, const std::string& footer, const UniqueFd& store,
                      const std::string& local_ip) {
    std::string text = header;
    text += kCrLf;
    if (store) {
        std::string entries;
        // A store that cannot be read to its end gives no entries, as a missing one does.
        if (ReadToEnd(store.Get(), entries)) text += entries;
    }
    text += kCrLf;
    text += footer;
    text += kCrLf;
    return ReplaceNoCase(std::move(text), "$ip", local_ip);
}

}  // namespace

GuestbookPage ComposeGuestbookPage(StoreRegistry& stores, const std::string& header,
                                   const std::string& footer,
                                   const std::string& application_directory,
                                   const std::string& local_ip, std::size_t whole_limit,
                                   std::size_t piece_size) {
    GuestbookPage page;
    UniqueFd store;
    off_t store_size = 0;
    // A missing store is an empty guestbook, not a failure.
    if (const std::optional<std::string> directory = WithTrailingBackslash(application_directory)) {
        errno = 0;
        const StoreOpening opening =
            OpenStore(stores, *directory + std::string(kGuestbookFileName), store);
        if (opening != StoreOpening::kOpened && (errno == EMFILE || errno == ENFILE)) {
            page.kind = GuestbookPage::Kind::kNoDescriptor;
            return page;
        }
        struct stat st {};
        // The opening refuses a store whose writer holds an exclusive lock, which then counts as
        // empty; its shared lock is given up before a stream, so a stream holds no writer up.
        if (store && fstat(store.Get(), &st) != 0) store.Reset();
        if (store) store_size = st.st_size;
    }
    const std::size_t raw_size =
        header.size() + static_cast<std::size_t>(store_size) + footer.size() + 3 * kCrLf.size();
    if (store && raw_size > whole_limit) {
        flock(store.Get(), LOCK_UN);
        page.kind = GuestbookPage::Kind::kStream;
        page.stream = std::make_unique<GuestbookPageStream>(header, footer, std::move(store),
                                                            store_size, local_ip, piece_size);
        return page;
    }
    page.text = WholePage(header, footer, store, local_ip);
    return page;
}

std::string BuildGuestbookPage(StoreRegistry& stores, const std::string& header,
                               const std::string& footer, const std::string& application_directory,
                               const std::string& local_ip) {
    GuestbookPage page = ComposeGuestbookPage(stores, header, footer, application_directory,
                                              local_ip, std::numeric_limits<std::size_t>::max());
    if (page.kind == GuestbookPage::Kind::kNoDescriptor)
        return WholePage(header, footer, UniqueFd(), local_ip);
    return std::move(page.text);
}

}  // namespace qv
