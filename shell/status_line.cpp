// The wrapping status line.
#include "shell/status_line.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace qv {
namespace {

// The flags of the message's text: wrapped at spaces, centred in the line's height.
constexpr int kMessageFlags = Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap;

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    hide();
    connect(this, &QStatusBar::messageChanged, this, [this](const QString& message) {
        setVisible(!message.isEmpty());
        updateGeometry();
    });
}

QSize StatusLine::sizeHint() const {
    QSize hint = QStatusBar::sizeHint();
    // The line spans its window; its own width is stale while it is hidden.
    const int width = parentWidget() != nullptr ? parentWidget()->width() : this->width();
    hint.setHeight(std::max(hint.height(), HeightFor(width)));
    return hint;
}

QSize StatusLine::minimumSizeHint() const {
    QSize hint = QStatusBar::minimumSizeHint();
    hint.setHeight(std::max(hint.height(), sizeHint().height()));
    return hint;
}

void StatusLine::paintEvent(QPaintEvent* event) {
    const QString message = currentMessage();
    if (message.isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(MessageRect(width(), height()), kMessageFlags, message);
}

QRect StatusLine::MessageRect(int width, int height) const {
    return QRect(6, 0, width - 18, height);
}

int StatusLine::HeightFor(int width) const {
    const QString message = currentMessage();
    if (message.isEmpty()) return 0;
    const QFontMetrics metrics = fontMetrics();
    const int wrapped =
        metrics
            .boundingRect(MessageRect(width, 100'000), kMessageFlags & ~Qt::AlignVCenter, message)
            .height();
    // The stock line's padding around its one line of text.
    return QStatusBar::sizeHint().height() + std::max(0, wrapped - metrics.height());
}

}  // namespace qv
