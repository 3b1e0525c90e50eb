// What every window of the program beside the main window shares: a window type that keeps it
// above the main window, the keys that close or accept it, and its showing as the active window.
#pragma once

#include <Qt>
#include <functional>

class QWidget;

namespace qv {

// The type of a window that the main window owns (Share, Visitors, Guestbook): a dialog, which
// the window manager keeps above its owner (WM_TRANSIENT_FOR on X11). The main window stays above
// all ordinary windows, so an ordinary window of its own would open beneath it.
inline constexpr Qt::WindowType kOwnedWindowType = Qt::Dialog;

// Runs `cancel` when Escape reaches `window`: pressed anywhere in it, unless the control with the
// focus uses the key itself (an open list of a combo box, say). The filter lives as long as the
// window.
void CancelOnEscape(QWidget* window, std::function<void()> cancel);

// Runs `accept` when Return or Enter reaches `window` in the same way. A list whose entry the key
// activates does so first.
void AcceptOnReturn(QWidget* window, std::function<void()> accept);

// Shows the window above the others and gives it the keyboard focus.
void ShowActive(QWidget* window);

}  // namespace qv
