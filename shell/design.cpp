// Design units, fonts and grounds.
#include "shell/design.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {
namespace {

// The contrast a link is given where the program shades the theme's highlight for it.
constexpr double kLegibleContrast = 4.5;

bool IsLight(const QColor& ground) {
    return Contrast(ground, Qt::black) >= Contrast(ground, Qt::white);
}

// The text role drawn on each ground role.
QPalette::ColorRole TextRoleOf(QPalette::ColorRole ground) {
    switch (ground) {
        case QPalette::Button:
            return QPalette::ButtonText;
        case QPalette::Base:
            return QPalette::Text;
        default:
            return QPalette::WindowText;
    }
}

}  // namespace

double Luminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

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

QColor TextOn(const QColor& ground) { return IsLight(ground) ? Qt::black : Qt::white; }

QColor DisabledTextOn(const QColor& ground, Disabled look) {
    const QColor on_light = look == Disabled::kDimmed ? kDisabledText : kGreyedOptionText;
    if (IsLight(ground)) return on_light;
    const double contrast = Contrast(on_light, kLightGrey);
    QColor grey = QColor::fromHsl(0, 0, ground.toHsl().lightness());
    while (grey.lightness() < 255 && Contrast(grey, ground) < contrast) {
        grey = QColor::fromHsl(0, 0, grey.lightness() + 1);
    }
    return grey;
}

QColor LinkOn(const QColor& ground, const QColor& highlight) {
    if (IsLight(QApplication::palette().color(QPalette::Active, QPalette::Window))) {
        return highlight;
    }
    QColor link = highlight.toHsl();
    while (link.lightness() > 0 && Contrast(link, ground) < kLegibleContrast) {
        link = QColor::fromHsl(link.hslHue(), link.hslSaturation(), link.lightness() - 1);
    }
    return link.toRgb();
}

void SetGround(QWidget* widget, Ground ground, const QColor& colour, Disabled look) {
    const QPalette::ColorRole ground_role =
        ground == Ground::kButton ? QPalette::Button : QPalette::Window;
    const QPalette::ColorRole text_role = TextRoleOf(ground_role);
    QPalette palette = widget->palette();
    palette.setColor(ground_role, colour);
    // Set in every group, so that an inactive window keeps the ink the theme would change.
    palette.setColor(text_role, TextOn(colour));
    palette.setColor(QPalette::Disabled, text_role, DisabledTextOn(colour, look));
    widget->setPalette(palette);
    if (ground == Ground::kWindow) widget->setAutoFillBackground(true);
}

void KeepThemeText(QWidget* widget) {
    const QPalette theme = QApplication::palette(widget);
    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, theme.color(group, QPalette::WindowText));
    }
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     DisabledTextOn(theme.color(QPalette::Disabled, QPalette::Button)));
    widget->setPalette(palette);
}

void KeepDisabledTextLegible(QWidget* window) {
    // The platform's disabled text is a light grey that all but vanishes on a light ground, and
    // a dark grey on a dark one: each text role gets an ink legible on its own disabled ground.
    QPalette palette = window->palette();
    for (const QPalette::ColorRole ground : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        palette.setColor(QPalette::Disabled, TextRoleOf(ground),
                         DisabledTextOn(palette.color(QPalette::Disabled, ground)));
    }
    window->setPalette(palette);
}

void SetDisabledTextLook(QWidget* control, QPalette::ColorRole ground, Disabled look) {
    QPalette palette = control->palette();
    QColor below = palette.color(QPalette::Disabled, ground);
    // A style draws a button's face lighter than its colour towards the middle (Fusion by up to
    // a half), which the faint grey of a greyed text on a dark face must stand out from too.
    if (ground == QPalette::Button && look == Disabled::kGreyed) below = below.lighter(150);
    palette.setColor(QPalette::Disabled, TextRoleOf(ground), DisabledTextOn(below, look));
    control->setPalette(palette);
}

void ShrinkFontWhile(QWidget* widget, const std::function<bool()>& too_big) {
    for (QFont font = widget->font(); too_big() && font.pointSizeF() > 6.0;) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
        widget->setFont(font);
    }
}

}  // namespace qv
