// Where a window draws the texts of its labels, buttons, frames, tabs and status line, and whether
// each is drawn whole, inside its control and its container, and clear of the other controls.
#pragma once

#include <QRect>
#include <QString>
#include <vector>

class QWidget;

namespace qv::test {

// One text as its control draws it.
struct DrawnText {
    const QWidget* control = nullptr;
    QString text;
    // The room the control's style gives the text, in the control's coordinates.
    QRect room;
    // The text's own size there: wrapped to the room's width where the control wraps.
    QRect text_rect;
    // What the control paints for it, in its container's coordinates: the text for a label or a
    // frame's title, the whole button, a check box's box and text.
    QRect drawn;
};

// The texts of the controls of `window` that are visible in it, the window's own status line
// included; a control that lies wholly outside its container (out of sight) is left out.
std::vector<DrawnText> DrawnTexts(const QWidget& window);

// One line for each text that is wider or taller than its room, runs out of its container or
// crosses a visible sibling of its control, naming the control and the text; empty when every
// text is whole and clear.
std::vector<QString> TextProblems(const QWidget& window);

}  // namespace qv::test
