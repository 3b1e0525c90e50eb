// The About box.
#include "shell/frm_about.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <string>

#include "shell/click_label.h"
#include "shell/design.h"
#include "shell/frm_main.h"
#include "shell/open_document.h"
#include "shell/owned_window.h"
#include "shell/platform.h"
#include "shell/tray.h"
#include "shell/window_manager.h"

namespace qv {
namespace {

// Builds a small fixed-size box that belongs to the main window and shows the maker's name as a
// mail link. The constructor creates the icon and the button before it calls ShowMakerName, which
// fits the name between them; Form_Load applies the remaining window settings. Command1_Click
// hands control back to the main window and schedules the box's deletion, so no pointer to the box
// may be used after that.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, const QFont& font) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

const char* MakerName() { return QUORVANE_MAKER_NAME; }

const char* MakerMail() { return QUORVANE_MAKER_MAIL; }

frmAbout::frmAbout(frmMain& owner)
    : QWidget(&owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      owner_(owner) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QString());
    setWindowIcon(QIcon(owner.windowIcon().pixmap(16, 16)));
    setFixedSize(Px(3000), Px(1500));
    SetGround(this, Ground::kWindow, kLightGrey);
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/art/about.xpm"))));
    setPalette(palette);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap(QStringLiteral(":/art/globe_folder-32.xpm")));
    Image1->setGeometry(Px(120), Px(480), Px(480), Px(480));

    Command1 = new QPushButton(QStringLiteral("OK"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setFont(DesignFont("Verdana", 8.25, false));
    SetGround(Command1, Ground::kButton, kLightGrey);
    Command1->setGeometry(Px(1680), Px(960), Px(1215), Px(375));

    Label3 = new ClickLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setAlignment(Qt::AlignCenter);
    QPalette link_palette = Label3->palette();
    link_palette.setColor(QPalette::WindowText, QColor(0, 0, 0x80));
    Label3->setPalette(link_palette);
    Label3->setCursor(Qt::PointingHandCursor);
    ShowMakerName(QString::fromUtf8(MakerName()));

    // Both stand beyond the right edge, as designed; the picture shows the name and version.
    Label1 = MakeLabel(this, "Label1", QString::fromLatin1(kMainCaption),
                       DesignFont("Verdana", 12, false));
    Label1->setGeometry(Px(3000), Px(120), Px(2775), Px(255));
    Label2 = MakeLabel(this, "Label2", QStringLiteral("1.0"), DesignFont("Arial", 8.25, true));
    Label2->setGeometry(Px(3120), Px(480), Px(375), Px(255));

    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Label3, &ClickLabel::clicked, this, [this] { Label3_Click(); });
    // The box's only way out is its OK, so both keys take it.
    CancelOnEscape(this, [this] { Command1_Click(); });
    AcceptOnReturn(this, [this] { Command1_Click(); });
}

void frmAbout::Form_Load() {
    SetPlainButtonStyle(Command1);
    CenterOnScreen(this);
    SetAlwaysOnTop(this, true);
    RemoveSystemMenuItems(this, {kScClose});
    // No text in the title bar: Qt would put the application's name there.
    ClearTitleProperty(this);
}

void frmAbout::ShowMakerName(const QString& name) {
    Label3->setText(name);
    Label3->setFont(DesignFont("Arial", 8.25, true));
    Label3->setWordWrap(false);
    Label3->adjustSize();
    Label3->move(Px(120), Px(1200));
    // With the designed positions this is 112 - 4 - 8 = 100 pixels.
    const int room = Command1->x() - kTextGap - Label3->x();
    if (Label3->width() <= room) return;

    // Wrapped, the name keeps its designed bottom edge and grows upwards, clear of the icon.
    const int bottom = Label3->y() + Label3->height();
    // The icon ends at 32 + 32 = 64, so wrapped text may start at 68. A one-line label 14 pixels
    // high at y 80 ends at 94, which leaves 26 pixels of height.
    const int top = Image1->y() + Image1->height() + kTextGap;
    Label3->setWordWrap(true);
    QSize needed;
    // The test runs before the first step and again after each one, so `needed` is always set and
    // matches the font finally chosen, also when shrinking stops at the smallest size.
    ShrinkFontWhile(Label3, [&] {
        needed = Label3->fontMetrics()
                     .boundingRect(QRect(0, 0, room, bottom - top), Qt::TextWordWrap, name)
                     .size();
        return needed.width() > room || needed.height() > bottom - top;
    });
    // The label takes the full room, not just the measured width, so the centred lines stay in the
    // middle of it.
    Label3->setGeometry(Label3->x(), bottom - needed.height(), room, needed.height());
}

void frmAbout::Command1_Click() {
    owner_.SetWindowEnabled(true);
    ActivateWindowByCaption(QString::fromLatin1(kMainCaption));
    hide();
    // This runs inside the button's clicked signal, so deletion waits for the event loop; deleting
    // at once would destroy the button while it is still emitting.
    deleteLater();
}

void frmAbout::Label3_Click() { OpenDocument(std::string("mailto:") + MakerMail()); }

// A close() from code is turned away too, which is why Command1_Click hides the box instead.
void frmAbout::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace qv
