// Message boxes to the owner, through one function that tests can intercept.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace qv {

enum class MessageIcon { kNone, kInformation, kWarning };

inline constexpr std::string_view kProductName = "Quorvane";

// One message box as asked for; texts are UTF-8.
struct MessageRequest {
    std::string text;
    std::string title;
    std::string detail;
    MessageIcon icon = MessageIcon::kInformation;
    // Shows `detail` in the box itself rather than under a button of its own.
    bool detail_shown = false;
    // Answers offered before OK, in this order.
    std::vector<std::string> buttons;
    // A question (asked by AskYesNo): `buttons` are "Yes" and "No", offered without OK.
    bool question = false;
};

// Where message boxes go instead of the screen while set; tests record them.
using MessageInterceptor = std::function<void(const MessageRequest& request)>;
// Installs `interceptor` (none: boxes are shown again) and returns the previous one.
MessageInterceptor SetMessageInterceptor(MessageInterceptor interceptor);

// Where boxes with answers go instead of the screen while set; returns the index of the chosen
// button, or -1 for OK.
using ChoiceInterceptor = std::function<int(const MessageRequest& request)>;
// Installs `interceptor` (none: boxes are shown again) and returns the previous one.
ChoiceInterceptor SetChoiceInterceptor(ChoiceInterceptor interceptor);

// The window that message boxes belong to from now on (none: they stand alone): each box stays
// above it (transient for it on X11), as it stays above all ordinary windows anyway. A window
// that goes away stops being the owner by itself. The owner must itself stay enabled, since a
// disabled window disables its boxes too (the main window disables only its controls).
void SetMessageOwner(QWidget* owner);

// Shows `request` as a modal box with its buttons and OK, brought to the front; returns the index
// of the button chosen, or -1 for OK, Escape or a closed box. An installed choice interceptor
// answers instead; else an installed message interceptor gets the request and the answer is OK.
int AskMessageBox(const MessageRequest& request);

// Asks `text` in a modal question box with Yes and No, No the default, brought to the front;
// returns true only for Yes (Escape or a closed box is No). An installed choice interceptor
// answers instead (button 0 is Yes); else an installed message interceptor gets the request and
// the answer is No.
bool AskYesNo(const std::string& text, const std::string& title = std::string(kProductName));

// Shows a modal message box with an OK button, brought to the front, and returns once it is
// answered; an installed interceptor gets the request instead. `detail` shows under a button
// of its own when not empty.
void ShowMessageBox(const std::string& text, const std::string& title = std::string(kProductName),
                    const std::string& detail = {}, MessageIcon icon = MessageIcon::kInformation);

}  // namespace qv
