// The generated guestbook page: the built-in header and footer around the whole guestbook store.
#include "objects/guestbook_page.h"

#include <optional>
#include <utility>

#include "support/files.h"
#include "support/store_file.h"
#include "support/text.h"

namespace qv {

std::string BuildGuestbookPage(const std::string& header, const std::string& footer,
                               const std::string& application_directory,
                               const std::string& local_ip) {
    const std::optional<std::string> directory = WithTrailingBackslash(application_directory);
    std::string page = header;
    page += "\r\n";
    // A missing store is an empty guestbook, not a failure.
    if (directory) page += ReadWholeStore(*directory + std::string(kGuestbookFileName));
    page += "\r\n";
    page += footer;
    page += "\r\n";
    return ReplaceNoCase(std::move(page), "$ip", local_ip);
}

}  // namespace qv
