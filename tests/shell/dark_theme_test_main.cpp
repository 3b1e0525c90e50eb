// The entry of the dark theme's tests: one application in the Fusion style with a dark palette,
// set before any window is made, as a dark desktop theme would be, on a platform without a display.
#include <QApplication>
#include <QPalette>

#include "tests/shell/widget_test_main.h"

namespace {

// The colours of a common dark Fusion theme: light texts on dark grounds.
QPalette DarkPalette() {
    const QColor ground(53, 53, 53);
    QPalette palette(ground, ground);
    palette.setColor(QPalette::Base, QColor(25, 25, 25));
    palette.setColor(QPalette::AlternateBase, ground);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
        palette.setColor(role, Qt::white);
        palette.setColor(QPalette::Disabled, role, QColor(127, 127, 127));
    }
    palette.setColor(QPalette::ToolTipBase, ground);
    palette.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    palette.setColor(QPalette::Link, QColor(42, 130, 218));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, QColor(127, 127, 127));
    return palette;
}

}  // namespace

int main(int argc, char** argv) {
    return qv::test::RunWidgetTests(argc, argv, [] {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(DarkPalette());
    });
}
