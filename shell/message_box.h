// Message boxes to the owner, through one function that tests can intercept.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv {

enum class MessageIcon { kNone, kInformation };

inline constexpr std::string_view kProductName = "Quorvane";

// One message box as asked for; texts are UTF-8.
struct MessageRequest {
    std::string text;
    std::string title;
    std::string detail;
    MessageIcon icon = MessageIcon::kInformation;
};

// Where message boxes go instead of the screen while set; tests record them.
using MessageInterceptor = std::function<void(const MessageRequest& request)>;
// Installs `interceptor` (none: boxes are shown again) and returns the previous one.
MessageInterceptor SetMessageInterceptor(MessageInterceptor interceptor);

// Shows a modal message box with an OK button, brought to the front, and returns once it is
// answered; an installed interceptor gets the request instead. `detail` shows under a button
// of its own when not empty.
void ShowMessageBox(const std::string& text, const std::string& title = std::string(kProductName),
                    const std::string& detail = {}, MessageIcon icon = MessageIcon::kInformation);

}  // namespace qv
