// Opening a link with the desktop's program for it, through one function that tests can
// intercept.
#pragma once

#include <functional>
#include <string>

namespace qv {

// Opens a link (a web address, "mailto:" and an address) with the program the desktop has for
// it. The outcome is not reported.
void OpenDocument(const std::string& link);

// Where links go instead of the desktop while set; tests record them.
using LinkInterceptor = std::function<void(const std::string& link)>;
// Installs `interceptor` (none: links go to the desktop again) and returns the previous one.
LinkInterceptor SetLinkInterceptor(LinkInterceptor interceptor);

}  // namespace qv
