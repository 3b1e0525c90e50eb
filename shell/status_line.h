// The main window's status line: a status bar that wraps a long message onto further lines instead
// of cutting it at the window's edge, and shows only while it has a message.
#pragma once

#include <QStatusBar>

namespace qv {

class StatusLine : public QStatusBar {
    Q_OBJECT

  public:
    explicit StatusLine(QWidget* parent = nullptr);

    // As tall as the current message needs at the line's width, at least one line.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Where the message goes: the stock margins on the left and right, the whole height.
    QRect MessageRect(int width, int height) const;
    int HeightFor(int width) const;
};

}  // namespace qv
