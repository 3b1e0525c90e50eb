// The tray icon's record and updates, the window hook that brings the icon's mouse messages to the
// main window, and the removal of system-menu commands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform.h"

class QWidget;

namespace qv {

inline constexpr std::uint32_t kTrayIconId = 0xF1A4;
inline constexpr std::uint32_t kTrayCallbackMessage = 0x42A;
inline constexpr std::uint32_t kTrayRecordSize = 88;
inline constexpr std::uint32_t kTrayFlags = kNifMessage | kNifIcon | kNifTip;

// What the tray notifications do in the hooked window.
class TrayOwner {
  public:
    virtual ~TrayOwner() = default;
    // The double-click: the same toggle as the tray menu's Start/Stop item.
    virtual void TrayToggle() = 0;
    // The right button: the tray menu pops up at the pointer, Start/Stop as its default item.
    virtual void PopupTrayMenu() = 0;
    // The icon chosen on a tray that reports no double-clicks: the window comes back, as the tray
    // menu's "Show Server" brings it.
    virtual void TrayShowWindow() = 0;
};

// The one notify-icon record of the process, filled by the main window's load.
extern NotifyIconData TrayData;
// The main window, whose procedure `HookWindow` replaces.
extern QWidget* HookedWindow;
// The procedure the hooked window had before `HookWindow`; null until then.
extern WindowProc PreviousWindowProc;

// Writes `tip` (Windows-1252) into the tip field from the left, then one zero, then spaces to the
// end of the field. A tip of 64 characters or more is cut to 63, so the zero always fits.
void FillTip(std::array<char, kTipFieldSize>& field, std::string_view tip);

// The tip field's text up to its zero.
std::string TipOf(const std::array<char, kTipFieldSize>& field);

// Puts the icon and tip into `TrayData` and changes the icon with them.
void SetTrayState(const std::string& tip, const QIcon* icon);

// Installs `TrayWindowProc` on `HookedWindow`, keeping its procedure in `PreviousWindowProc`.
void HookWindow();

// Gives `HookedWindow` back the procedure it had before `HookWindow`.
void UnhookWindow();

// The hooked window's procedure. A message with wParam the icon's identifier is a tray
// notification: lParam 0x203 toggles the server, 0x204 pops up the tray menu, 0x400 (the icon
// chosen on a tray without double-clicks) shows the window, any other does nothing. Every message
// then goes on to `PreviousWindowProc`, whose result it returns.
std::int32_t TrayWindowProc(QWidget* hwnd, std::uint32_t msg, std::uint32_t wParam,
                            std::int32_t lParam);

// Removes the first six (at most) commands of `list`, each read as a signed 16-bit identifier,
// from the form's system menu. An empty list shows "No parameters specified" and removes nothing.
void RemoveSystemMenuItems(QWidget* form, const std::vector<long>& list);

}  // namespace qv
