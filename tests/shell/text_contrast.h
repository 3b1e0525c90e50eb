// The contrast of a window's texts with their grounds: from the colours each control paints with,
// and from the pixels of the window as drawn.
#pragma once

#include <QColor>
#include <QString>
#include <vector>

class QWidget;

namespace qv::test {

// One text of a window with the colours it is painted in.
struct PaintedText {
    const QWidget* control = nullptr;
    QString text;
    QColor ink;
    QColor ground;
    bool enabled = true;
};

// The texts of `window` and of its visible controls with the ink and the ground each is drawn
// with in the Fusion style: the control's text role of its palette in the state it paints in,
// and the ground below it, its own where it paints one (a button's face, an input's base, a
// list's rows, a menu, a tab widget's pane) and else the nearest container's that fills its
// background.
std::vector<PaintedText> PaintedTexts(const QWidget& window);

// The same texts as drawn in a picture of `window`: the ground is the commonest colour of the
// text's box, the ink its pixel of the highest contrast with the ground.
std::vector<PaintedText> DrawnInk(const QWidget& window);

// One line for each text whose contrast is below `enabled_minimum`, or below `disabled_minimum`
// for the text of a disabled control, in the colours it paints with or as drawn; empty when every
// text reads.
std::vector<QString> ContrastProblems(const QWidget& window, double enabled_minimum,
                                      double disabled_minimum);

}  // namespace qv::test
