// The windows' design units: twips to pixels, and the designed fonts with their stand-ins.
#pragma once

#include <QColor>
#include <QFont>

class QWidget;

namespace qv {

// The light grey of the designed windows: red, green and blue 0xC0 each.
inline const QColor kLightGrey{0xC0, 0xC0, 0xC0};

// Pixels of a length in twips, at 15 twips to a pixel, rounded to the nearest.
int Px(int twips);

// Places a widget at a position and size given in twips.
void PlaceTwips(QWidget* widget, int x, int y, int width, int height);

// The designed font, or a metric match or close stand-in of the desktop where it is missing.
QFont DesignFont(const char* family, double points, bool bold = false);

}  // namespace qv
