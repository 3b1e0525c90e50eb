// The desktop calls the program was designed around, written on Qt: the notify icon, window
// procedures, the system menu, always-on-top, button style, centring and activation, and the
// conversion of paths between the window and the host.
#pragma once

#include <QIcon>
#include <QSystemTrayIcon>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QMenu;
class QPushButton;
class QWidget;

namespace qv {

// ---- Paths ----

// The host's bytes of a path shown in the window, and the text that shows a host path.
std::string HostPath(const QString& text);
QString ShownPath(const std::string& path);

// ---- Notify icon ----

inline constexpr std::uint32_t kNimAdd = 0;
inline constexpr std::uint32_t kNimModify = 1;
inline constexpr std::uint32_t kNimDelete = 2;

inline constexpr std::uint32_t kNifMessage = 1;
inline constexpr std::uint32_t kNifIcon = 2;
inline constexpr std::uint32_t kNifTip = 4;

inline constexpr std::size_t kTipFieldSize = 64;

// The mouse messages a notify icon sends to its window.
inline constexpr std::int32_t kWmMouseMove = 0x200;
inline constexpr std::int32_t kWmLButtonDown = 0x201;
inline constexpr std::int32_t kWmLButtonUp = 0x202;
inline constexpr std::int32_t kWmLButtonDblClk = 0x203;
inline constexpr std::int32_t kWmRButtonDown = 0x204;
inline constexpr std::int32_t kWmMButtonDown = 0x207;
// The icon was chosen as a whole (clicked or activated from the keyboard), on trays that report
// no single mouse buttons.
inline constexpr std::int32_t kNinSelect = 0x400;

// The notify-icon record in its 88-byte form: the size field, the window that gets the mouse
// messages, the icon's identifier, the fields in use, the callback message, the icon and the tip.
struct NotifyIconData {
    std::uint32_t cbSize = 0;
    QWidget* hWnd = nullptr;
    std::uint32_t uID = 0;
    std::uint32_t uFlags = 0;
    std::uint32_t uCallbackMessage = 0;
    // The icon handle: an icon that its owner keeps alive while the record is in use.
    const QIcon* hIcon = nullptr;
    // Windows-1252 text ended by a zero.
    std::array<char, kTipFieldSize> szTip{};
};

// Adds (kNimAdd), changes (kNimModify) or removes (kNimDelete) the tray icon that the record's
// window and identifier name. Returns false when the icon to change or remove is not there, or
// the one to add already is; nothing changes then. An added icon sends its window the callback
// message with wParam the identifier and lParam the mouse message (`TrayMouseMessage`), for the
// kind of tray that the session had when the icon was added.
bool ShellNotifyIcon(std::uint32_t message, const NotifyIconData& data);

// The tray icon that the record's window and identifier name, or null when none is added.
QSystemTrayIcon* NotifyIconOf(const QWidget* window, std::uint32_t id);

// The two kinds of notification area. An embedding tray (XEmbed) passes on the mouse buttons,
// double-clicks included; a status-notifier host reports only that the icon was activated, asked
// for its menu or middle-clicked.
enum class TrayHost { kEmbedding, kStatusNotifier };

// The message for an activation of the tray icon on that kind of tray, or nothing for one that
// sends none. On an embedding tray an activation is the left button going down (the first click
// of a double-click is one too), so only `DoubleClick` is the double-click; on a status-notifier
// host an activation is the icon being chosen (`kNinSelect`).
std::optional<std::int32_t> TrayMouseMessage(QSystemTrayIcon::ActivationReason reason,
                                             TrayHost host);

// The kind of tray of this process: a status-notifier host when the session bus had the name
// `org.kde.StatusNotifierWatcher` the first time this or `SystemTrayAvailable` was asked, else an
// embedding tray. Qt's platform layer picks the kind of its tray icons once per process, at its
// first tray question, and keeps it even when another kind of tray appears later; so does this.
TrayHost SessionTrayHost();

// Where `TrayHost` questions go instead of the session bus while set; tests answer them.
using TrayHostProbe = std::function<TrayHost()>;
// Installs `probe` (none: the session bus is asked again) and returns the previous one.
TrayHostProbe SetTrayHostProbe(TrayHostProbe probe);

// Whether the desktop has a notification area that can show the icon.
bool SystemTrayAvailable();

// The menu that a status-notifier host shows for the icon of `window` and `id`, from the icon's
// next add on (and at once for an icon already there); null: none. Such a host draws the menu
// itself and keeps its captions and states as the actions change them. An icon on an embedding
// tray never gets it, since there the window pops up its own menu on the right button. A menu
// that is destroyed is dropped.
void SetNotifyIconMenu(const QWidget* window, std::uint32_t id, QMenu* menu);

// ---- Window procedures ----

// A window procedure: all four values are 32-bit, as is the result.
using WindowProc = std::int32_t (*)(QWidget* hwnd, std::uint32_t msg, std::uint32_t wParam,
                                    std::int32_t lParam);

// The procedure of a window that was never given one: handles nothing and returns 0.
std::int32_t DefaultWindowProc(QWidget* hwnd, std::uint32_t msg, std::uint32_t wParam,
                               std::int32_t lParam);

// Gives `window` the procedure `proc` and returns the one it had before.
WindowProc SetWindowProc(QWidget* window, WindowProc proc);

// Calls `proc` (the default procedure when null) and returns its result.
std::int32_t CallWindowProc(WindowProc proc, QWidget* hwnd, std::uint32_t msg, std::uint32_t wParam,
                            std::int32_t lParam);

// Delivers a message to the window's current procedure and returns its result.
std::int32_t SendWindowMessage(QWidget* hwnd, std::uint32_t msg, std::uint32_t wParam,
                               std::int32_t lParam);

// ---- Windows ----

inline constexpr std::uint16_t kScMinimize = 0xF020;
inline constexpr std::uint16_t kScMaximize = 0xF030;
inline constexpr std::uint16_t kScClose = 0xF060;

// Removes a command from the window's system menu, by identifier: Close takes the close button
// away, Minimize and Maximize their boxes; other commands have nothing to remove.
void RemoveSystemMenuCommand(QWidget* window, std::uint16_t command);

// Keeps the window above all ordinary windows, or stops doing so. Asked again for a window that
// has the state, it reminds the window manager of it.
void SetAlwaysOnTop(QWidget* window, bool on_top);

// Gives the button the plain push-button style: never the default button.
void SetPlainButtonStyle(QPushButton* button);

// Centres a top-level window on its screen, halving each dimension with truncation.
void CenterOnScreen(QWidget* window);

// Makes the visible top-level window whose caption is `caption` the active window; does nothing
// when none has it.
void ActivateWindowByCaption(const QString& caption);

}  // namespace qv
