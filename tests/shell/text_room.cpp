// The texts of a window as its controls' style lays them out.
#include "tests/shell/text_room.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QWidget>

#include "shell/status_line.h"

namespace qv::test {
namespace {

// A large height for measuring wrapped text.
constexpr int kTall = 100'000;

// The size is kept as it is and never shrunk to the room, so a text too large for it comes out as
// a rectangle that sticks out: 120 wide, centred in a room 100 wide, it starts 10 to the left of
// the room. TextProblems relies on this. The control's layout direction swaps left and right for a
// right-to-left control.
QRect Aligned(const QWidget& control, Qt::Alignment alignment, QSize size, const QRect& room) {
    return QStyle::alignedRect(control.layoutDirection(), alignment, size, room);
}

void AddLabel(const QLabel& label, std::vector<DrawnText>& texts) {
    if (label.text().isEmpty()) return;
    const QRect room = label.contentsRect();
    const QFontMetrics metrics = label.fontMetrics();
    // A wrapping label is measured at the width it has now, so a lack of space shows as extra
    // height, or as extra width where one word is longer than a line. Without wrapping, only the
    // line breaks in the text itself start a new line.
    const QSize size =
        label.wordWrap()
            ? metrics.boundingRect(QRect(0, 0, room.width(), kTall), Qt::TextWordWrap, label.text())
                  .size()
            : metrics.size(0, label.text());
    const QRect text_rect = Aligned(label, label.alignment(), size, room);
    // The text's rectangle is in the label's coordinates; moving it by the label's position puts
    // it into its parent's, where the siblings' geometries are.
    texts.push_back({&label, label.text(), room, text_rect, text_rect.translated(label.pos())});
}

void AddPushButton(const QPushButton& button, std::vector<DrawnText>& texts) {
    // The option is filled by hand because the button's own initStyleOption is protected. The
    // features matter for the measure: a style may set aside a margin for the default indicator,
    // which leaves less room for the text.
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    if (button.autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    if (button.isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    if (button.isFlat()) option.features |= QStyleOptionButton::Flat;
    const QRect room =
        button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    // With the mnemonic flag, the ampersand that marks the shortcut key takes no width.
    const QSize size = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
    // A button paints its whole surface, so its geometry counts as drawn. That is in the parent's
    // coordinates already and needs no moving.
    texts.push_back({&button, button.text(), room, Aligned(button, Qt::AlignCenter, size, room),
                     button.geometry()});
}

// Serves check boxes and radio buttons alike, which is why it takes their common base; both are
// measured by the style's check box elements.
void AddCheckBox(const QAbstractButton& box, std::vector<DrawnText>& texts) {
    QStyleOptionButton option;
    option.initFrom(&box);
    option.text = box.text();
    const QRect room = box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
    const QSize size = box.fontMetrics().size(Qt::TextShowMnemonic, box.text());
    const QRect text_rect = Aligned(box, Qt::AlignLeft | Qt::AlignVCenter, size, room);
    // The click area stands for what is drawn, so a sibling that covers only the indicator still
    // counts as crossed.
    const QRect click = box.style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, &box);
    texts.push_back({&box, box.text(), room, text_rect, click.translated(box.pos())});
}

void AddGroupBox(const QGroupBox& frame, std::vector<DrawnText>& texts) {
    if (frame.title().isEmpty()) return;
    QStyleOptionGroupBox option;
    option.initFrom(&frame);
    option.text = frame.title();
    option.textAlignment = frame.alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (frame.isFlat()) option.features |= QStyleOptionFrame::Flat;
    // The style places the title from the alignment, font and flatness set in the option above, so
    // these have to be filled in before this call.
    const QRect label = frame.style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                      QStyle::SC_GroupBoxLabel, &frame);
    const QSize size = frame.fontMetrics().size(Qt::TextShowMnemonic, frame.title());
    // The title's room is the frame's width; the label is where the style draws it.
    const QRect room = frame.rect().intersected(label);
    // The text is centred in the uncut label, not in the room, so that a title running past the
    // frame falls outside the room. A label 110 wide at x 8 in a frame 100 wide leaves 92 of room;
    // a text 105 wide then starts at x 11 and ends beyond it.
    texts.push_back({&frame, frame.title(), room, Aligned(frame, Qt::AlignCenter, size, label),
                     label.translated(frame.pos())});
}

void AddTabs(const QTabBar& bar, std::vector<DrawnText>& texts) {
    // Each tab gives a text of its own under the same control, so tabs are checked against the
    // bar's siblings and not against each other.
    for (int i = 0; i < bar.count(); ++i) {
        QStyleOptionTab option;
        option.initFrom(&bar);
        // initFrom has set the rectangle to the whole bar; without the tab's own, each text would
        // be measured against the room of the full bar.
        option.rect = bar.tabRect(i);
        option.text = bar.tabText(i);
        option.shape = bar.shape();
        option.documentMode = bar.documentMode();
        // The room of a tab's text ends with the bar: a tab beyond it is cut.
        const QRect room = bar.style()
                               ->subElementRect(QStyle::SE_TabBarTabText, &option, &bar)
                               .intersected(bar.rect());
        const QSize size = bar.fontMetrics().size(Qt::TextShowMnemonic, option.text);
        // A tab wholly past the end of the bar has an empty room here, which contains no text, so
        // it is reported too.
        const QRect text_rect = Aligned(bar, Qt::AlignCenter, size, room);
        texts.push_back({&bar, option.text, room, text_rect, text_rect.translated(bar.pos())});
    }
}

void AddMenuTitles(const QMenuBar& bar, std::vector<DrawnText>& texts) {
    for (QAction* action : bar.actions()) {
        // Separators without a text and hidden entries paint no title.
        if (!action->isVisible() || action->text().isEmpty()) continue;
        const QRect room = bar.actionGeometry(action);
        const QSize size = bar.fontMetrics().size(Qt::TextShowMnemonic, action->text());
        const QRect text_rect = Aligned(bar, Qt::AlignCenter, size, room);
        texts.push_back({&bar, action->text(), room, text_rect, text_rect.translated(bar.pos())});
    }
}

void AddStatusMessage(const QStatusBar& bar, std::vector<DrawnText>& texts) {
    const QString message = bar.currentMessage();
    if (message.isEmpty()) return;
    // The status line's message area: its margins on the left and right, the whole height.
    const QRect room = bar.rect().adjusted(6, 0, -12, 0);
    const QFontMetrics metrics = bar.fontMetrics();
    // The stock status line draws its message on one line; the window's own wraps it.
    const QSize size =
        qobject_cast<const StatusLine*>(&bar) != nullptr
            ? metrics.boundingRect(QRect(0, 0, room.width(), kTall), Qt::TextWordWrap, message)
                  .size()
            : metrics.size(Qt::TextSingleLine, message);
    // A message taller than the bar sticks out above and below: two lines of 16 in a bar 20 high
    // start at y -6.
    const QRect text_rect = Aligned(bar, Qt::AlignLeft | Qt::AlignVCenter, size, room);
    texts.push_back({&bar, message, room, text_rect, text_rect.translated(bar.pos())});
}

// The class name stands in where a control has no object name, so that a problem can still be
// traced to a kind of control.
QString Name(const QWidget* control) {
    return control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                           : control->objectName();
}

}  // namespace

std::vector<DrawnText> DrawnTexts(const QWidget& window) {
    std::vector<DrawnText> texts;
    // The search goes through all levels, so controls inside frames and pages are found as well;
    // kinds without a branch below add nothing.
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        // Visibility is asked relative to the window, so the window itself need not be on the
        // screen. Menus and dialogs owned by it are windows of their own and are laid out
        // elsewhere.
        if (control->isWindow() || !control->isVisibleTo(&window)) continue;
        const QWidget* container = control->parentWidget();
        // A control that is only partly outside stays in, so that TextProblems can report it.
        if (!container->rect().intersects(control->geometry())) continue;
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            AddLabel(*label, texts);
        } else if (const auto* button = qobject_cast<const QPushButton*>(control)) {
            AddPushButton(*button, texts);
        } else if (qobject_cast<const QCheckBox*>(control) != nullptr ||
                   qobject_cast<const QRadioButton*>(control) != nullptr) {
            // The cast holds because both types tested above derive from QAbstractButton.
            AddCheckBox(*static_cast<const QAbstractButton*>(control), texts);
        } else if (const auto* frame = qobject_cast<const QGroupBox*>(control)) {
            AddGroupBox(*frame, texts);
        } else if (const auto* bar = qobject_cast<const QTabBar*>(control)) {
            AddTabs(*bar, texts);
        } else if (const auto* menus = qobject_cast<const QMenuBar*>(control)) {
            AddMenuTitles(*menus, texts);
        } else if (const auto* status = qobject_cast<const QStatusBar*>(control)) {
            AddStatusMessage(*status, texts);
        }
    }
    return texts;
}

// The three checks are independent, so one text can add several lines, and one for each sibling it
// crosses.
std::vector<QString> TextProblems(const QWidget& window) {
    std::vector<QString> problems;
    for (const DrawnText& text : DrawnTexts(window)) {
        const QString what = QStringLiteral("%1 \"%2\"").arg(Name(text.control), text.text);
        if (!text.room.contains(text.text_rect)) {
            problems.push_back(QStringLiteral("%1 needs %2x%3, has %4x%5")
                                   .arg(what)
                                   .arg(text.text_rect.width())
                                   .arg(text.text_rect.height())
                                   .arg(text.room.width())
                                   .arg(text.room.height()));
        }
        const QWidget* container = text.control->parentWidget();
        // The drawn rectangle is in the container's coordinates, as is its rect(), which starts at
        // 0, 0.
        if (!container->rect().contains(text.drawn)) {
            problems.push_back(QStringLiteral("%1 runs out of %2").arg(what, Name(container)));
        }
        // Only direct children have their geometry in the same coordinates as the drawn rectangle;
        // deeper ones would be compared in the wrong place.
        for (const QWidget* sibling :
             container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (sibling == text.control || sibling->isWindow() || sibling->isHidden()) continue;
            // Neighbours that merely touch do not cross: a text whose last column is 99 is clear
            // of a sibling that starts at 100.
            if (sibling->geometry().intersects(text.drawn)) {
                problems.push_back(QStringLiteral("%1 crosses %2").arg(what, Name(sibling)));
            }
        }
    }
    return problems;
}

}  // namespace qv::test
