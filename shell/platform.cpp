// The desktop calls on Qt.
#include "shell/platform.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "shell/window_manager.h"
#include "support/cp1252.h"

namespace qv {
namespace {

// ---- Notify icon ----

struct NotifyIcon {
    // Owned here without a Qt parent, so erasing the registry entry also destroys the tray icon
    // and its signal connection.
    std::unique_ptr<QSystemTrayIcon> icon;
    QWidget* window = nullptr;
    std::uint32_t id = 0;
    std::uint32_t callback_message = 0;
    // Turns true with the first record that carries kNifMessage and is not reset by later ones;
    // until then activations are dropped and callback_message has no meaning.
    bool sends_messages = false;
    // Taken once when the icon is added, so a later change of host does not alter how its clicks
    // are translated.
    TrayHost host = TrayHost::kEmbedding;
};

using NotifyIconKey = std::pair<const QWidget*, std::uint32_t>;

// Keyed by window and icon id, so two windows may use the same id. The entries live on the heap
// because the activation handler keeps a plain pointer to its entry.
std::map<NotifyIconKey, std::unique_ptr<NotifyIcon>>& NotifyIcons() {
    static std::map<NotifyIconKey, std::unique_ptr<NotifyIcon>> icons;
    return icons;
}

// The text ends at the first NUL or, when the field is filled to its last byte, at the end of the
// field; a terminator is not required.
QString TipText(const std::array<char, kTipFieldSize>& field) {
    std::size_t length = 0;
    while (length < field.size() && field[length] != '\0') ++length;
    return QString::fromStdString(Cp1252ToUtf8(std::string_view(field.data(), length)));
}

// Copies just the parts that uFlags marks as valid, so a modify with kNifTip alone keeps the icon
// and the message. A marked but null hIcon clears the picture.
void ApplyRecord(NotifyIcon& entry, const NotifyIconData& data) {
    if ((data.uFlags & kNifIcon) != 0) entry.icon->setIcon(data.hIcon ? *data.hIcon : QIcon());
    if ((data.uFlags & kNifTip) != 0) entry.icon->setToolTip(TipText(data.szTip));
    if ((data.uFlags & kNifMessage) != 0) {
        entry.callback_message = data.uCallbackMessage;
        entry.sends_messages = true;
    }
}

// Turns a tray activation into a window message: wParam carries the icon id and lParam the mouse
// message. A reason without a mouse message sends nothing.
void Deliver(NotifyIcon& entry, QSystemTrayIcon::ActivationReason reason) {
    if (!entry.sends_messages) return;
    const std::optional<std::int32_t> mouse = TrayMouseMessage(reason, entry.host);
    if (mouse) SendWindowMessage(entry.window, entry.callback_message, entry.id, *mouse);
}

TrayHostProbe& InstalledTrayHostProbe() {
    static TrayHostProbe probe;
    return probe;
}

// Kept apart from the icons, so a menu can be set before its icon is added and survives the icon's
// deletion for a later add under the same key. QPointer turns null when the menu is destroyed.
std::map<NotifyIconKey, QPointer<QMenu>>& NotifyIconMenus() {
    static std::map<NotifyIconKey, QPointer<QMenu>> menus;
    return menus;
}

// The host draws the menu of an icon that exports one, so a status-notifier host gets the menu;
// an embedding tray would pop it up itself beside the window's own pop-up.
void OfferMenu(NotifyIcon& entry) {
    if (entry.host != TrayHost::kStatusNotifier) return;
    const auto found = NotifyIconMenus().find(NotifyIconKey{entry.window, entry.id});
    entry.icon->setContextMenu(found == NotifyIconMenus().end() ? nullptr : found->second.data());
}

TrayHost SessionBusTrayHost() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus no status-notifier watcher can be found, so the tray counts as an
    // embedding one.
    if (!bus.isConnected() || bus.interface() == nullptr) return TrayHost::kEmbedding;
    const bool watched =
        bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
    return watched ? TrayHost::kStatusNotifier : TrayHost::kEmbedding;
}

// ---- Window procedures ----

std::unordered_map<const QWidget*, WindowProc>& WindowProcs() {
    // Holds windows with a procedure of their own; a missing entry stands for DefaultWindowProc.
    static std::unordered_map<const QWidget*, WindowProc> procs;
    return procs;
}

// ---- Windows ----

// Changes one window flag. A window that already exists takes it in place: `setWindowFlags`
// would re-create it hidden, so a visible window would flicker or vanish.
void SetWindowFlag(QWidget* window, Qt::WindowType flag, bool on) {
    const Qt::WindowFlags flags = on ? window->windowFlags() | flag : window->windowFlags() & ~flag;
    // Stops here when nothing changes, since even an unchanged setWindowFlags call could hide the
    // window.
    if (flags == window->windowFlags()) return;
    if (QWindow* handle = window->windowHandle()) {
        // Updates the widget's own record of its flags without touching the native window, which
        // the next call changes; both are needed for windowFlags() to stay true for later calls.
        window->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        window->setWindowFlags(flags);
    }
}

}  // namespace

// Uses Qt's file name encoding, the inverse of ShownPath, so a path shown to the user and read
// back names the same file.
std::string HostPath(const QString& text) { return QFile::encodeName(text).toStdString(); }

QString ShownPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Returns false, changing nothing, for an add whose key is taken or whose window is null, for a
// modify or delete of an unknown icon, and for an unknown message.
bool ShellNotifyIcon(std::uint32_t message, const NotifyIconData& data) {
    auto& icons = NotifyIcons();
    const NotifyIconKey key{data.hWnd, data.uID};
    const auto found = icons.find(key);
    switch (message) {
        case kNimAdd: {
            if (found != icons.end() || data.hWnd == nullptr) return false;
            auto entry = std::make_unique<NotifyIcon>();
            entry->icon = std::make_unique<QSystemTrayIcon>();
            entry->window = data.hWnd;
            entry->id = data.uID;
            // Must be set before OfferMenu, which reads it to decide whether the icon exports a
            // menu.
            entry->host = SessionTrayHost();
            ApplyRecord(*entry, data);
            // Before the icon shows, so that a host never sees it without its menu.
            OfferMenu(*entry);
            // Stays valid after the entry moves into the map, because the move transfers ownership
            // and not the object.
            NotifyIcon* raw = entry.get();
            QObject::connect(
                raw->icon.get(), &QSystemTrayIcon::activated,
                [raw](QSystemTrayIcon::ActivationReason reason) { Deliver(*raw, reason); });
            raw->icon->show();
            icons.emplace(key, std::move(entry));
            return true;
        }
        case kNimModify:
            if (found == icons.end()) return false;
            ApplyRecord(*found->second, data);
            return true;
        case kNimDelete:
            if (found == icons.end()) return false;
            // The icon's own activation never leads here (its handlers only toggle the server
            // or pop up a menu that returns at once), so it can go right away.
            found->second->icon->hide();
            icons.erase(found);
            return true;
        default:
            return false;
    }
}

// The registry keeps ownership: the pointer dangles once kNimDelete removes the icon. Null when
// there is no such icon.
QSystemTrayIcon* NotifyIconOf(const QWidget* window, std::uint32_t id) {
    const auto found = NotifyIcons().find(NotifyIconKey{window, id});
    return found == NotifyIcons().end() ? nullptr : found->second->icon.get();
}

std::optional<std::int32_t> TrayMouseMessage(QSystemTrayIcon::ActivationReason reason,
                                             TrayHost host) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            // A plain click is the one case that depends on the host: kNinSelect from a status
            // notifier, kWmLButtonDown from an embedding tray.
            return host == TrayHost::kStatusNotifier ? kNinSelect : kWmLButtonDown;
        case QSystemTrayIcon::DoubleClick:
            return kWmLButtonDblClk;
        case QSystemTrayIcon::Context:
            return kWmRButtonDown;
        case QSystemTrayIcon::MiddleClick:
            return kWmMButtonDown;
        default:
            return std::nullopt;
    }
}

TrayHost SessionTrayHost() {
    // An installed probe is asked on each call and wins over the cached answer; the bus is queried
    // at most once per process.
    if (const TrayHostProbe& probe = InstalledTrayHostProbe()) return probe();
    static const TrayHost host = SessionBusTrayHost();
    return host;
}

TrayHostProbe SetTrayHostProbe(TrayHostProbe probe) {
    return std::exchange(InstalledTrayHostProbe(), std::move(probe));
}

bool SystemTrayAvailable() {
    // Qt's platform layer may pick the kind of its tray icons here, so the kind is taken now too.
    static_cast<void>(SessionTrayHost());
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Works in either order with kNimAdd: an icon already present gets the change at once, a later one
// picks the menu up when added. Null withdraws the menu.
void SetNotifyIconMenu(const QWidget* window, std::uint32_t id, QMenu* menu) {
    const NotifyIconKey key{window, id};
    if (menu == nullptr) {
        NotifyIconMenus().erase(key);
    } else {
        NotifyIconMenus()[key] = menu;
    }
    const auto found = NotifyIcons().find(key);
    if (found != NotifyIcons().end()) OfferMenu(*found->second);
}

std::int32_t DefaultWindowProc(QWidget*, std::uint32_t, std::uint32_t, std::int32_t) { return 0; }

// Returns the procedure in force before, DefaultWindowProc if none was set, so the caller can
// chain to it through CallWindowProc or restore it later. Null and DefaultWindowProc both drop the
// entry.
WindowProc SetWindowProc(QWidget* window, WindowProc proc) {
    auto& procs = WindowProcs();
    const auto found = procs.find(window);
    const WindowProc previous = found == procs.end() ? &DefaultWindowProc : found->second;
    if (proc == nullptr || proc == &DefaultWindowProc) {
        if (found != procs.end()) procs.erase(found);
    } else {
        procs[window] = proc;
    }
    return previous;
}

std::int32_t CallWindowProc(WindowProc proc, QWidget* hwnd, std::uint32_t msg, std::uint32_t wParam,
                            std::int32_t lParam) {
    return (proc ? proc : &DefaultWindowProc)(hwnd, msg, wParam, lParam);
}

std::int32_t SendWindowMessage(QWidget* hwnd, std::uint32_t msg, std::uint32_t wParam,
                               std::int32_t lParam) {
    const auto found = WindowProcs().find(hwnd);
    // Copied out of the table before the call, so a procedure may replace itself through
    // SetWindowProc while it runs.
    const WindowProc proc = found == WindowProcs().end() ? &DefaultWindowProc : found->second;
    return proc(hwnd, msg, wParam, lParam);
}

void RemoveSystemMenuCommand(QWidget* window, std::uint16_t command) {
    switch (command) {
        case kScClose:
            SetWindowFlag(window, Qt::WindowCloseButtonHint, false);
            break;
        case kScMinimize:
            SetWindowFlag(window, Qt::WindowMinimizeButtonHint, false);
            break;
        case kScMaximize:
            SetWindowFlag(window, Qt::WindowMaximizeButtonHint, false);
            break;
        default:
            break;
    }
}

void SetAlwaysOnTop(QWidget* window, bool on_top) {
    // Read before the change: when the flag was already set, SetWindowFlag returns early and the
    // window manager hears nothing, so the state has to be requested separately.
    const bool had_it = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    SetWindowFlag(window, Qt::WindowStaysOnTopHint, on_top);
    // The flag stays while a window manager may drop the state itself, on a minimize say.
    if (on_top && had_it) RequestStaysOnTop(window);
}

void SetPlainButtonStyle(QPushButton* button) {
    // Push buttons in a dialog are auto-default otherwise, and Return would then click them.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFlat(false);
}

void CenterOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->geometry();
    const QRect frame = window->frameGeometry();
    // The screen's origin matters with several monitors: for one at x 1920, 1920 wide, and a frame
    // 800 wide, x is 1920 + 960 - 400 = 2480. The frame's size is used because move() places the
    // frame, not the client area.
    window->move(area.x() + area.width() / 2 - frame.width() / 2,
                 area.y() + area.height() / 2 - frame.height() / 2);
}

void ActivateWindowByCaption(const QString& caption) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The caption must match exactly; hidden windows are passed over, and the first match ends
        // the search.
        if (window->isVisible() && window->windowTitle() == caption) {
            window->raise();
            window->activateWindow();
            return;
        }
    }
}

}  // namespace qv
