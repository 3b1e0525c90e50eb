// The built-in pages of the server.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Sent before the not-found page when the default page is missing.
inline constexpr std::string_view kDefaultPageNotice =
    "<html><font face=\"Verdana, Arial, Helvetica, sans-serif\" size=\"1\"><b>Please create an "
    "index html page.  It was not found.</font></html>";

// The not-found page: its 24 lines, each ending in CR LF, then two more CR LF.
std::string BuildNotFoundPage();

// The head of the guestbook page: 14 lines, each ending in CR LF.
std::string BuildGuestbookHeader();

// The foot of the guestbook page: 10 lines, each ending in CR LF, linking back to "index.html"
// and on to the owner's form "addguest.html" at the server's address "$ip".
std::string BuildGuestbookFooter();

}  // namespace qv
