// The windows' design units: twips to pixels, and the designed fonts with their stand-ins.
#pragma once

#include <QColor>
#include <QFont>
#include <functional>

class QWidget;

namespace qv {

// The light grey of the designed windows: red, green and blue 0xC0 each.
inline const QColor kLightGrey{0xC0, 0xC0, 0xC0};

// The text of a disabled control on the light grey: dimmer than the enabled black, still legible
// (a contrast of about 4.4 to 1).
inline const QColor kDisabledText{0x50, 0x50, 0x50};
// The text of a single option that cannot be chosen while the window itself can be used.
inline const QColor kGreyedOptionText{0x80, 0x80, 0x80};

// The space kept between a text and the control beside it, in pixels.
inline constexpr int kTextGap = 4;

// Pixels of a length in twips, at 15 twips to a pixel, rounded to the nearest.
int Px(int twips);

// Places a widget at a position and size given in twips.
void PlaceTwips(QWidget* widget, int x, int y, int width, int height);

// The designed font, or a metric match or close stand-in of the desktop where it is missing.
QFont DesignFont(const char* family, double points, bool bold = false);

// Makes the texts of `window` and its controls legible while they are disabled.
void KeepDisabledTextLegible(QWidget* window);

// Shrinks the widget's font a quarter point at a time while `too_big` holds, down to 6 points, for
// captions that a stand-in font makes wider than the designed one.
void ShrinkFontWhile(QWidget* widget, const std::function<bool()>& too_big);

}  // namespace qv
