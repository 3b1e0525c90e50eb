// What every window of the program beside the main window shares: a window type that keeps it
// above the main window, its set-up as a designed window, the keys that close or accept it, and
// its showing as the active window.
#pragma once

#include <Qt>
#include <functional>
#include <initializer_list>

class QFont;
class QPushButton;
class QString;
class QTimer;
class QWidget;

namespace qv {

// The type of a window that the main window owns (Share, Visitors, Guestbook): a dialog, which
// the window manager keeps above its owner (WM_TRANSIENT_FOR on X11). The main window stays above
// all ordinary windows, so an ordinary window of its own would open beneath it.
inline constexpr Qt::WindowType kOwnedWindowType = Qt::Dialog;

// Names and captions `window`, gives it `font` and the designed light grey ground, and runs
// `cancel` when Escape reaches it (as `CancelOnEscape` says); an empty `cancel` closes the window.
void SetUpOwnedWindow(QWidget* window, const QString& name, const QString& title, const QFont& font,
                      std::function<void()> cancel = {});

// Gives each of `buttons` the light grey face of the designed windows, its text greyed on its own
// while the button is disabled.
void SetGreyButtons(std::initializer_list<QPushButton*> buttons);

// A timer of `window`, not started yet, that runs `refresh` every `milliseconds` once started.
QTimer* MakeRefreshTimer(QWidget* window, int milliseconds, std::function<void()> refresh);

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
