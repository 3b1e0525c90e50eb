// Design units and fonts.
#include "shell/design.h"

#include <QPalette>
#include <QStringList>
#include <QWidget>
#include <cmath>
#include <cstring>

namespace qv {

int Px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

void PlaceTwips(QWidget* widget, int x, int y, int width, int height) {
    widget->setGeometry(Px(x), Px(y), Px(width), Px(height));
}

QFont DesignFont(const char* family, double points, bool bold) {
    // The first family the desktop has wins; Linux desktops rarely have the designed ones, and a
    // metric match keeps captions inside their controls.
    QStringList families{QString::fromLatin1(family)};
    if (std::strcmp(family, "Arial") == 0 || std::strcmp(family, "MS Sans Serif") == 0) {
        families << QStringLiteral("Liberation Sans") << QStringLiteral("Arimo")
                 << QStringLiteral("Nimbus Sans") << QStringLiteral("Helvetica");
    } else if (std::strcmp(family, "Verdana") == 0) {
        families << QStringLiteral("DejaVu Sans") << QStringLiteral("Bitstream Vera Sans");
    }
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

void KeepDisabledTextLegible(QWidget* window) {
    // The platform's disabled text is a light grey that all but vanishes on the light grey ground.
    QPalette palette = window->palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, kDisabledText);
    }
    window->setPalette(palette);
}

void ShrinkFontWhile(QWidget* widget, const std::function<bool()>& too_big) {
    for (QFont font = widget->font(); too_big() && font.pointSizeF() > 6.0;) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
        widget->setFont(font);
    }
}

}  // namespace qv
