// The colours a window's texts are painted in, and their contrast.
#include "tests/shell/text_contrast.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>
#include <QtCharts/QAbstractAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <algorithm>
#include <unordered_map>

#include "shell/design.h"
#include "tests/shell/text_room.h"

namespace qv::test {
namespace {

// The rows of a list that are looked at: more than any of the windows shows at once.
constexpr int kRowsLookedAt = 200;

// The state a control paints in, as the style takes it from the control.
QPalette::ColorGroup GroupOf(const QWidget& control) {
    // Disabled is asked first, because a disabled control in the active window still paints in its
    // disabled colours. isEnabled() is also false when a container of the control is disabled.
    if (!control.isEnabled()) return QPalette::Disabled;
    return control.isActiveWindow() ? QPalette::Active : QPalette::Inactive;
}

// A colour with an alpha as it shows over `ground`.
QColor Over(const QColor& ink, const QColor& ground) {
    // Mixes each channel by the alpha: black at alpha 0.5 over white gives 0.5 in each channel, a
    // middle grey, and alpha 1 returns the ink unchanged. The result is opaque, so a contrast can
    // be worked out from it.
    const double a = ink.alphaF();
    return QColor::fromRgbF(static_cast<float>(a * ink.redF() + (1 - a) * ground.redF()),
                            static_cast<float>(a * ink.greenF() + (1 - a) * ground.greenF()),
                            static_cast<float>(a * ink.blueF() + (1 - a) * ground.blueF()));
}

// What lies below a control that paints no ground of its own: the nearest container that fills
// its background (a window always does), at the control's centre where that is a picture.
QColor GroundBelow(const QWidget& control) {
    // The state is the control's own, and the containers' colours are looked up in it as well.
    const QPalette::ColorGroup group = GroupOf(control);
    // The walk starts at the control itself, so one that fills its own background is its own
    // ground.
    for (const QWidget* at = &control; at != nullptr; at = at->parentWidget()) {
        // The pages of a tab widget lie on its pane, which Fusion paints in its button colour.
        if (qobject_cast<const QStackedWidget*>(at) != nullptr &&
            qobject_cast<const QTabWidget*>(at->parentWidget()) != nullptr) {
            return at->parentWidget()->palette().color(group, QPalette::Button);
        }
        // A container that does not fill its background shows what lies below it, so the walk goes
        // on upwards. A window ends the walk in any case.
        if (!at->autoFillBackground() && !at->isWindow()) continue;
        const QBrush brush = at->palette().brush(group, at->backgroundRole());
        if (brush.style() == Qt::TexturePattern) {
            const QImage picture = brush.texture().toImage();
            // mapTo() needs an ancestor of the control or the control itself, which the walk
            // guarantees for `at`.
            const QPoint centre = control.mapTo(at, control.rect().center());
            // A texture repeats as tiles, so the remainder finds the pixel: with a picture 100
            // wide, a centre at x = 250 lies on its column 50.
            return picture.pixelColor(centre.x() % picture.width(), centre.y() % picture.height());
        }
        return brush.color();
    }
    // A widget without a parent counts as a window, so the loop returns before it runs out; this
    // line completes the function.
    return Qt::transparent;
}

// Turns controls into PaintedText entries by predicting their colours from palettes, without
// painting. AddControl() picks the rule for a control's type, the other methods handle the types
// with many texts, and nearly all of them end in the first Add().
class Collector {
  public:
    // Keeps a reference and appends to the caller's vector, which must outlive the collector.
    explicit Collector(std::vector<PaintedText>& texts) : texts_(texts) {}

    void Add(const QWidget& control, const QString& text, const QColor& ink, const QColor& ground) {
        // Controls without text, such as a button with only an icon, add no entry.
        if (text.trimmed().isEmpty()) return;
        // The ink is blended here, so callers may pass colours with an alpha. The enabled flag is
        // the control's, which decides the minimum contrast that applies later.
        texts_.push_back({&control, text, Over(ink, ground), ground, control.isEnabled()});
    }

    // A text in one of the control's own roles.
    void Add(const QWidget& control, const QString& text, QPalette::ColorRole ink,
             const QColor& ground) {
        Add(control, text, control.palette().color(GroupOf(control), ink), ground);
    }

    // Looks at the cells below the view's root index that show in the viewport. Rows nested under
    // other rows are not visited.
    void AddItems(const QAbstractItemView& view) {
        const QAbstractItemModel* model = view.model();
        if (model == nullptr) return;
        const QPalette& palette = view.palette();
        const QPalette::ColorGroup group = GroupOf(view);
        const QRect shown = view.viewport()->rect();
        // The limit keeps a long model cheap to check: of 10000 rows, the first 200 are looked at.
        const int rows = std::min(model->rowCount(view.rootIndex()), kRowsLookedAt);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < model->columnCount(view.rootIndex()); ++column) {
                const QModelIndex index = model->index(row, column, view.rootIndex());
                // Cells scrolled out of view are skipped, and so are hidden ones, whose rectangle
                // is empty.
                if (!view.visualRect(index).intersects(shown)) continue;
                const bool selected =
                    view.selectionModel() != nullptr && view.selectionModel()->isSelected(index);
                // Rows count from 0, so with alternating colours rows 1, 3, 5 take the alternate
                // base.
                const QPalette::ColorRole base = view.alternatingRowColors() && row % 2 == 1
                                                     ? QPalette::AlternateBase
                                                     : QPalette::Base;
                const QVariant foreground = index.data(Qt::ForegroundRole);
                const QVariant background = index.data(Qt::BackgroundRole);
                // A selected cell takes the highlight colours whatever the model says. Otherwise
                // the model's own brush comes before the palette. The ink below follows the same
                // order, so both always belong to the same state.
                const QColor ground = selected ? palette.color(group, QPalette::Highlight)
                                      : background.isValid() ? background.value<QBrush>().color()
                                                             : palette.color(group, base);
                const QColor ink = selected ? palette.color(group, QPalette::HighlightedText)
                                   : foreground.isValid() ? foreground.value<QBrush>().color()
                                                          : palette.color(group, QPalette::Text);
                Add(view, index.data(Qt::DisplayRole).toString(), ink, ground);
            }
        }
    }

    // The texts come from the model's header data for the header's orientation, so the same code
    // serves column and row headers.
    void AddSections(const QHeaderView& header) {
        const QAbstractItemModel* model = header.model();
        if (model == nullptr) return;
        const QColor ground = header.palette().color(GroupOf(header), QPalette::Button);
        for (int section = 0; section < header.count(); ++section) {
            if (header.isSectionHidden(section)) continue;
            Add(header, model->headerData(section, header.orientation()).toString(),
                QPalette::ButtonText, ground);
        }
    }

    void AddChart(const QChartView& view) {
        const QChart* chart = view.chart();
        // The title, legend and axis labels are all measured against the chart's own background,
        // not against the window behind the view.
        const QColor ground = chart->backgroundBrush().color();
        Add(view, chart->title(), chart->titleBrush().color(), ground);
        if (chart->legend()->isVisible()) {
            // The legend shows the names of the series, all in one label colour. With the legend
            // hidden the names are not painted and so not collected.
            for (const QAbstractSeries* series : chart->series()) {
                Add(view, series->name(), chart->legend()->labelColor(), ground);
            }
        }
        for (const QAbstractAxis* axis : chart->axes()) {
            if (axis->isVisible() && axis->labelsVisible()) {
                // Only the colour of the labels matters here, so a fixed text stands for them in
                // the report. It must not be blank, or Add() would drop it.
                Add(view, QStringLiteral("labels of an axis"), axis->labelsBrush().color(), ground);
            }
        }
    }

    // The first type that matches decides, so the order counts where one class derives from
    // another. A control of any other type adds nothing; its children are still visited on their
    // own by PaintedTexts().
    void AddControl(const QWidget& control) {
        const QColor below = GroundBelow(control);
        if (const auto* label = qobject_cast<const QLabel*>(&control)) {
            Add(control, label->text(), label->foregroundRole(), below);
        } else if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
            // A flat button paints no face, so its text stands on whatever lies below it.
            const QColor face = button->isFlat()
                                    ? below
                                    : button->palette().color(GroupOf(control), QPalette::Button);
            Add(control, button->text(), QPalette::ButtonText, face);
        } else if (qobject_cast<const QCheckBox*>(&control) != nullptr ||
                   qobject_cast<const QRadioButton*>(&control) != nullptr) {
            // The cast is valid because the condition admits only check boxes and radio buttons,
            // and both derive from QAbstractButton.
            Add(control, static_cast<const QAbstractButton&>(control).text(), QPalette::WindowText,
                below);
        } else if (const auto* frame = qobject_cast<const QGroupBox*>(&control)) {
            Add(control, frame->title(), QPalette::WindowText, below);
        } else if (const auto* bar = qobject_cast<const QTabBar*>(&control)) {
            // A lone tab bar fills its tabs from its window colour, a tab widget's from its pane.
            const QWidget* painter = qobject_cast<const QTabWidget*>(bar->parentWidget());
            const QColor tabs = painter != nullptr
                                    ? painter->palette().color(GroupOf(control), QPalette::Button)
                                    : bar->palette().color(GroupOf(control), QPalette::Window);
            for (int i = 0; i < bar->count(); ++i) {
                Add(control, bar->tabText(i), QPalette::WindowText, tabs);
            }
        } else if (const auto* menus = qobject_cast<const QMenuBar*>(&control)) {
            for (const QAction* action : menus->actions()) {
                if (action->isVisible()) Add(control, action->text(), QPalette::ButtonText, below);
            }
        } else if (const auto* menu = qobject_cast<const QMenu*>(&control)) {
            // Fusion draws a menu's items on a shade of its base colour.
            const QColor base = menu->palette().color(GroupOf(control), QPalette::Base);
            for (const QAction* action : menu->actions()) {
                if (!action->isVisible() || action->isSeparator()) continue;
                // An item can be disabled in an enabled menu, so its state comes from the action.
                // That is why the entry is built here and not through Add(), which would take the
                // menu's state.
                const QPalette::ColorGroup group =
                    action->isEnabled() ? GroupOf(control) : QPalette::Disabled;
                texts_.push_back({&control, action->text(),
                                  menu->palette().color(group, QPalette::Text), base,
                                  action->isEnabled()});
            }
        } else if (const auto* status = qobject_cast<const QStatusBar*>(&control)) {
            Add(control, status->currentMessage(), QPalette::WindowText, below);
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(&control)) {
            const QColor base = edit->palette().color(GroupOf(control), QPalette::Base);
            // An empty field shows its placeholder, whose colour may have an alpha that Add()
            // blends over the base.
            if (edit->text().isEmpty()) {
                Add(control, edit->placeholderText(), QPalette::PlaceholderText, base);
            } else {
                // displayText() is what the field shows, for example the mask characters of a
                // password field and not the password.
                Add(control, edit->displayText(), QPalette::Text, base);
            }
        } else if (const auto* box = qobject_cast<const QComboBox*>(&control)) {
            // An editable box shows its text in a line edit of its own. That is a child widget,
            // which PaintedTexts() visits separately, so it is not added twice.
            if (!box->isEditable()) {
                Add(control, box->currentText(), QPalette::ButtonText,
                    box->palette().color(GroupOf(control), QPalette::Button));
            }
        } else if (const auto* header = qobject_cast<const QHeaderView*>(&control)) {
            // Has to come before the item view branch: QHeaderView derives from QAbstractItemView
            // and would otherwise be read as a list of cells.
            AddSections(*header);
        } else if (const auto* view = qobject_cast<const QAbstractItemView*>(&control)) {
            AddItems(*view);
        } else if (const auto* chart = qobject_cast<const QChartView*>(&control)) {
            AddChart(*chart);
        }
    }

  private:
    std::vector<PaintedText>& texts_;
};

// The commonest colour of `area` and the one of the highest contrast with it.
std::pair<QColor, QColor> GroundAndInk(const QImage& image, const QRect& area) {
    // Counts the pixels of each exact colour. The loops include bottom() and right() because QRect
    // gives the last row and column inside the area, not one past them.
    std::unordered_map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    }
    // An empty area, such as a text clipped away entirely, gives two invalid colours.
    // max_element() below needs at least one entry to point at.
    if (counts.empty()) return {};
    // The commonest colour is taken as the ground, since letters normally cover less of their box
    // than the space around them.
    const QColor ground(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                            return a.second < b.second;
                        })->first);
    QColor ink = ground;
    // Smoothed edges of letters have shades between ink and ground, so the colour farthest from
    // the ground stands for the full ink. If the area has a single colour, the ink stays equal to
    // the ground.
    for (const auto& [pixel, count] : counts) {
        if (Contrast(QColor(pixel), ground) > Contrast(ink, ground)) ink = QColor(pixel);
    }
    return {ground, ink};
}

// Falls back to the class name, such as "QLabel", so that a report can still point to a control
// that has no object name.
QString Name(const QWidget* control) {
    return control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                           : control->objectName();
}

}  // namespace

std::vector<PaintedText> PaintedTexts(const QWidget& window) {
    std::vector<PaintedText> texts;
    Collector collector(texts);
    // findChildren() returns only descendants, so the window itself is added first; it may be a
    // control with text of its own, such as a menu.
    collector.AddControl(window);
    // The search goes through all levels. isVisibleTo() asks whether a control would show if the
    // window did, so this works on a window not yet shown and leaves out the pages behind the
    // current tab.
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        // The controls of the window's own dialogs belong to those.
        if (control->window() != &window || !control->isVisibleTo(&window)) continue;
        // A control that lies wholly outside its container is out of sight.
        if (!control->parentWidget()->rect().intersects(control->geometry())) continue;
        collector.AddControl(*control);
    }
    return texts;
}

// The counterpart of PaintedTexts(): it reads the colours from the painted pixels, so it also
// covers what a style or a custom paint does beyond the palette.
std::vector<PaintedText> DrawnInk(const QWidget& window) {
    // Grabbing paints the window into a picture; the window itself stays as it is.
    const QPixmap picture = const_cast<QWidget&>(window).grab();
    const QImage image = picture.toImage();
    const qreal scale = picture.devicePixelRatio();
    std::vector<PaintedText> texts;
    for (const DrawnText& text : DrawnTexts(window)) {
        // Texts of other windows are not in this picture, and mapTo() below needs a control inside
        // this window.
        if (text.control->window() != &window) continue;
        const QRectF box(text.control->mapTo(&window, text.text_rect.topLeft()),
                         text.text_rect.size());
        // Widget coordinates become pixels of the picture: at a ratio of 2, a box of 30 by 8 at
        // (10, 20) becomes 60 by 16 at (20, 40). toAlignedRect() rounds outwards to whole pixels,
        // and the intersection keeps the pixel reads inside the image.
        const QRect area =
            QRectF(box.topLeft() * scale, box.size() * scale).toAlignedRect() & image.rect();
        const auto [ground, ink] = GroundAndInk(image, area);
        texts.push_back({text.control, text.text, ink, ground, text.control->isEnabled()});
    }
    return texts;
}

// Returns one line for each text below its minimum, and an empty list when all pass. Each text can
// be judged twice, from the palette and from the pixels, so the same control may appear in both
// forms.
std::vector<QString> ContrastProblems(const QWidget& window, double enabled_minimum,
                                      double disabled_minimum) {
    std::vector<QString> problems;
    const auto check = [&](const std::vector<PaintedText>& texts, const char* how) {
        for (const PaintedText& text : texts) {
            const double contrast = Contrast(text.ink, text.ground);
            // A contrast equal to the minimum passes. Disabled texts are held to a minimum of
            // their own.
            if (contrast >= (text.enabled ? enabled_minimum : disabled_minimum)) continue;
            // The six strings are filled in first, then the contrast takes the last place with two
            // decimals, so 3.456 reads "3.46 to 1".
            problems.push_back(QStringLiteral("%1 \"%2\"%3: %4 on %5 %6, %7 to 1")
                                   .arg(Name(text.control), text.text,
                                        text.enabled ? QString() : QStringLiteral(" (disabled)"),
                                        text.ink.name(), text.ground.name(),
                                        QString::fromLatin1(how))
                                   .arg(contrast, 0, 'f', 2));
        }
    };
    check(PaintedTexts(window), "in its palette");
    check(DrawnInk(window), "as drawn");
    return problems;
}

}  // namespace qv::test
