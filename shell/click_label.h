// A label that reports a click of the left mouse button, for the window's links.
#pragma once

#include <QLabel>

namespace qv {

class ClickLabel : public QLabel {
    Q_OBJECT

  public:
    using QLabel::QLabel;

  signals:
    // The left button was pressed and released over the label.
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace qv
