// What an X11 window manager is told about a window beyond what Qt tells it: an empty title, and
// the stays-on-top state of a window that is already managed.
#pragma once

class QWidget;

namespace qv {

// Sets the window manager's title properties of the top-level window to empty, where Qt writes
// the application's name for a window without a title. Creates the native window when it has
// none yet. Does nothing on a display that is not X11.
void ClearTitleProperty(QWidget* window);

// Asks the window manager to keep the managed window above ordinary windows, as its flag says,
// so that a window manager that dropped the state (on a minimize, say) takes it up again. Does
// nothing on a display that is not X11 or for a window without a native window.
void RequestStaysOnTop(QWidget* window);

}  // namespace qv
