// The generated guestbook page.
#pragma once

#include <string>

namespace qv {

// The guestbook page: `header`, CR LF, the whole of "guestbook.ini" of `application_directory`
// (nothing when it is missing), CR LF, `footer`, CR LF; then every "$ip" in any letter case is
// replaced by `local_ip`. No further CR LF follows.
std::string BuildGuestbookPage(const std::string& header, const std::string& footer,
                               const std::string& application_directory,
                               const std::string& local_ip);

}  // namespace qv
