// The QR code view on libqrencode.
#include "shell/qr_code_view.h"

#include <qrencode.h>

#include <QPainter>
#include <algorithm>

namespace qv {
namespace {

// Four modules of light around the code, as readers expect.
constexpr int kQuietModules = 4;

}  // namespace

// At 232 pixels a 21-module code, 29 modules with its quiet zone, gets 8 pixels per module; a
// 29-module code, 37 with the zone, gets 6.
QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) { setMinimumSize(232, 232); }

void QrCodeView::SetText(const QString& text) {
    text_ = text;
    // The old code goes first, so a text that cannot be encoded leaves the view blank instead of
    // showing the previous link.
    modules_ = 0;
    dark_.clear();
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest size that holds the bytes; null means it could
    // not encode them.
    QRcode* code =
        bytes.isEmpty() ? nullptr : QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M);
    if (code != nullptr) {
        modules_ = code->width;
        dark_.resize(static_cast<std::size_t>(modules_) * static_cast<std::size_t>(modules_));
        // Bit 0 of each byte is the module's colour, 1 for dark; the higher bits only describe its
        // role.
        for (std::size_t i = 0; i < dark_.size(); ++i) dark_[i] = (code->data[i] & 1) != 0;
        QRcode_free(code);
    }
    update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (modules_ == 0) return;
    // Whole pixels per module keep every edge sharp at any size.
    const int side = modules_ + 2 * kQuietModules;
    // The division rounds down and the rest becomes margin: 240 pixels over 29 modules give 8
    // each, 232 drawn and 4 left on each side.
    const int module = std::max(1, std::min(width(), height()) / side);
    const int drawn = module * side;
    const int left = (width() - drawn) / 2;
    const int top = (height() - drawn) / 2;
    painter.fillRect(left, top, drawn, drawn, Qt::white);
    for (int y = 0; y < modules_; ++y) {
        for (int x = 0; x < modules_; ++x) {
            const std::size_t at =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(modules_) +
                static_cast<std::size_t>(x);
            if (!dark_[at]) continue;
            painter.fillRect(left + (x + kQuietModules) * module,
                             top + (y + kQuietModules) * module, module, module, Qt::black);
        }
    }
}

}  // namespace qv
