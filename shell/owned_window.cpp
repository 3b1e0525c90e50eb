// The set-up, the keys and the showing that the program's windows share.
#include "shell/owned_window.h"

#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "shell/design.h"

namespace qv {
namespace {

// Runs an action for the key presses that reach the window it watches, after its controls have
// had them.
class KeyAction : public QObject {
  public:
    KeyAction(QWidget* window, std::function<bool(const QKeyEvent&)> matches,
              std::function<void()> action)
        : QObject(window),
          window_(window),
          matches_(std::move(matches)),
          action_(std::move(action)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A key press that a control ignored comes on to its window; one the window gets itself
        // (no control has the focus) too.
        if (watched != window_ || event->type() != QEvent::KeyPress) return false;
        if (!matches_(*static_cast<const QKeyEvent*>(event))) return false;
        action_();
        return true;
    }

  private:
    QWidget* window_;
    std::function<bool(const QKeyEvent&)> matches_;
    std::function<void()> action_;
};

}  // namespace

void SetUpOwnedWindow(QWidget* window, const QString& name, const QString& title, const QFont& font,
                      std::function<void()> cancel) {
    window->setObjectName(name);
    window->setWindowTitle(title);
    window->setFont(font);
    SetGround(window, Ground::kWindow, kLightGrey);
    if (!cancel) cancel = [window] { window->close(); };
    CancelOnEscape(window, std::move(cancel));
}

void SetGreyButtons(std::initializer_list<QPushButton*> buttons) {
    for (QPushButton* button : buttons) {
        SetGround(button, Ground::kButton, kLightGrey, Disabled::kGreyed);
    }
}

QTimer* MakeRefreshTimer(QWidget* window, int milliseconds, std::function<void()> refresh) {
    auto* timer = new QTimer(window);
    timer->setInterval(milliseconds);
    QObject::connect(timer, &QTimer::timeout, window, std::move(refresh));
    return timer;
}

void CancelOnEscape(QWidget* window, std::function<void()> cancel) {
    new KeyAction(
        window, [](const QKeyEvent& key) { return key.matches(QKeySequence::Cancel); },
        std::move(cancel));
}

void AcceptOnReturn(QWidget* window, std::function<void()> accept) {
    new KeyAction(
        window,
        [](const QKeyEvent& key) {
            // As a dialog's default button takes it: unmodified, or Enter on the keypad.
            const bool unmodified =
                key.modifiers() == Qt::NoModifier ||
                (key.modifiers() == Qt::KeypadModifier && key.key() == Qt::Key_Enter);
            return unmodified && (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter);
        },
        std::move(accept));
}

void ShowActive(QWidget* window) {
    window->show();
    window->raise();
    // A window that the owner opens from another is the one the keys go to; some window managers
    // (openbox) leave the focus where it was unless asked.
    window->activateWindow();
}

}  // namespace qv
