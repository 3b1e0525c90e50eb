// The tray icon's record, the window hook and the system-menu routine.
#include "shell/tray.h"

#include <QWidget>
#include <algorithm>

#include "shell/message_box.h"

namespace qv {

// Keeps the process's one notify-icon record and routes the icon's notifications through a
// replaced window procedure. `HookedWindow` has to be set before `HookWindow` runs, since that
// call replaces its procedure, and `TrayWindowProc` passes each message on to the one saved there.
// `SetTrayState` changes the shared record first and then sends it whole.
NotifyIconData TrayData;
QWidget* HookedWindow = nullptr;
WindowProc PreviousWindowProc = nullptr;

void FillTip(std::array<char, kTipFieldSize>& field, std::string_view tip) {
    const std::size_t length = std::min(tip.size(), field.size() - 1);
    // The fill comes first because it covers the whole field and would wipe out the text and its
    // zero.
    std::fill(field.begin(), field.end(), ' ');
    std::copy_n(tip.begin(), length, field.begin());
    field[length] = '\0';
}

std::string TipOf(const std::array<char, kTipFieldSize>& field) {
    const auto end = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), end);
}

void SetTrayState(const std::string& tip, const QIcon* icon) {
    TrayData.hIcon = icon;
    FillTip(TrayData.szTip, tip);
    ShellNotifyIcon(kNimModify, TrayData);
}

void HookWindow() { PreviousWindowProc = SetWindowProc(HookedWindow, &TrayWindowProc); }

void UnhookWindow() { SetWindowProc(HookedWindow, PreviousWindowProc); }

std::int32_t TrayWindowProc(QWidget* hwnd, std::uint32_t msg, std::uint32_t wParam,
                            std::int32_t lParam) {
    if (wParam == kTrayIconId) {
        // The cast gives null for a window that is no `TrayOwner`; its notification is then only
        // passed on.
        if (auto* owner = dynamic_cast<TrayOwner*>(hwnd)) {
            if (lParam == kWmLButtonDblClk) owner->TrayToggle();
            if (lParam == kWmRButtonDown) owner->PopupTrayMenu();
            if (lParam == kNinSelect) owner->TrayShowWindow();
        }
    }
    return CallWindowProc(PreviousWindowProc, hwnd, msg, wParam, lParam);
}

void RemoveSystemMenuItems(QWidget* form, const std::vector<long>& list) {
    const long upper_bound = static_cast<long>(list.size()) - 1;
    for (long i = 0; i <= 5; ++i) {
        if (upper_bound == -1) {
            ShowMessageBox("No parameters specified", std::string(kProductName), {},
                           MessageIcon::kNone);
            return;
        }
        if (i > upper_bound) return;
        // The narrowing keeps the low 16 bits: 0xF060 becomes -4000 here, and the unsigned cast
        // below turns that back into 0xF060.
        const auto identifier = static_cast<std::int16_t>(list[static_cast<std::size_t>(i)]);
        RemoveSystemMenuCommand(form, static_cast<std::uint16_t>(identifier));
    }
}

}  // namespace qv
