// The clickable label.
#include "shell/click_label.h"

#include <QMouseEvent>

namespace qv {

// Qt sends the release to the pressed widget even outside it, hence the bounds test.
void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace qv
