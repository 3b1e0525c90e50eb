// The windows' design units: twips to pixels, the designed fonts with their stand-ins, and the
// designed grounds with the texts that go with them.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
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

// The relative luminance of a colour, as contrast ratios are reckoned: 0 for black, 1 for white.
double Luminance(const QColor& colour);

// The contrast ratio of two colours, from 1 (the same) to 21 (black and white).
double Contrast(const QColor& a, const QColor& b);

// The ink of texts on `ground`: black on a light ground, white on a dark one.
QColor TextOn(const QColor& ground);

// How the text of a disabled control looks: dimmed with its whole window, which a dialog
// disables, or greyed on its own while its window can be used.
enum class Disabled { kDimmed, kGreyed };

// The ink of disabled texts on `ground`: on a light ground `kDisabledText` when dimmed and
// `kGreyedOptionText` when greyed; on a dark one the first grey that stands out from it as far as
// that ink does from the light grey.
QColor DisabledTextOn(const QColor& ground, Disabled look = Disabled::kDimmed);

// The colour of a link drawn in the theme's `highlight` on a designed `ground`. A light theme's
// highlight is made for light grounds and is kept; a dark theme's is darkened, its hue kept, until
// it has a contrast of 4.5 to 1 on `ground`.
QColor LinkOn(const QColor& ground, const QColor& highlight);

// The grounds a designed colour is given to, each with the text role drawn on it.
enum class Ground {
    kWindow,  // Window under WindowText: the widget fills its background with it.
    kButton,  // Button under ButtonText: the face of a push button.
};

// Gives `widget` the designed `colour` as its ground and the texts drawn on it their ink, enabled
// and disabled (as `look` says), for every state of the window, so that the designed look holds
// whatever the theme's colours are. Controls inside that paint the theme's own grounds (inputs,
// lists, buttons in the system's colour) keep the theme's texts, whose roles this leaves alone.
void SetGround(QWidget* widget, Ground ground, const QColor& colour,
               Disabled look = Disabled::kDimmed);

// Gives the texts of `widget`, a control inside a designed ground that paints its own ground in
// the theme's button colour (a tab widget's pane and tabs), the theme's ink back.
void KeepThemeText(QWidget* widget);

// Makes the texts of `window` and its controls legible while they are disabled, on the theme's
// grounds as on the designed ones.
void KeepDisabledTextLegible(QWidget* window);

// Gives the disabled text that `control` draws on its `ground` role (Window, Base or Button) the
// look `look`: greyed while the control is disabled on its own, dimmed while its window is.
void SetDisabledTextLook(QWidget* control, QPalette::ColorRole ground, Disabled look);

// Shrinks the widget's font a quarter point at a time while `too_big` holds, down to 6 points, for
// captions that a stand-in font makes wider than the designed one.
void ShrinkFontWhile(QWidget* widget, const std::function<bool()>& too_big);

}  // namespace qv
