// The main window.
#include "shell/frm_main.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>

#include "shell/click_label.h"
#include "shell/design.h"
#include "shell/frm_about.h"
#include "shell/frm_dir_choose.h"
#include "shell/frm_guestbook.h"
#include "shell/host_directories.h"
#include "shell/make_named.h"
#include "shell/open_document.h"
#include "shell/os_version.h"
#include "shell/owned_window.h"
#include "shell/start_failure_box.h"
#include "shell/status_line.h"
#include "shell/visitors_window.h"
#include "support/cp1252.h"
#include "support/files.h"

// Resources compiled into a static library are registered by hand, from the global namespace.
static void RegisterArtwork() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(art);
        return true;
    }();
    (void)registered;
}

namespace qv {
namespace {

// A borderless page over the tab strip, with the raised edge its design draws in lines: white
// along the top and the left, black along the bottom and the right.
class PicturePage : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Qt::white);
        painter.drawLine(0, 0, Px(3720), 0);
        painter.drawLine(0, 0, 0, Px(3120));
        painter.setPen(Qt::black);
        painter.drawLine(0, Px(3120), Px(3720), Px(3120));
        painter.drawLine(Px(3720), Px(3120), Px(3720), 0);
    }
};

QAction* MakeSeparator(QObject* parent, const char* name) {
    auto* separator = new QAction(parent);
    separator->setObjectName(QString::fromLatin1(name));
    separator->setSeparator(true);
    return separator;
}

QIcon ArtIcon(std::initializer_list<const char*> files) {
    QIcon icon;
    for (const char* file : files) icon.addFile(QString::fromLatin1(file));
    return icon;
}

}  // namespace

frmMain::frmMain(MainWindowSeams seams)
    : seams_(std::move(seams)),
      application_directory_(seams_.application_directory.empty() ? ApplicationDirectory()
                                                                  : seams_.application_directory),
      tray_available_(seams_.tray_available ? seams_.tray_available() : SystemTrayAvailable()),
      server_(std::make_unique<HttpServer>(loop_, options_, *this, application_directory_,
                                           options_.ServerDirectory, seams_.server)),
      bridge_(loop_) {
    RegisterArtwork();
    if (seams_.messages) previous_interceptor_ = SetMessageInterceptor(seams_.messages);
    // Boxes stay above this window, which stays above all others.
    SetMessageOwner(this);
    // The 16-pixel icons and larger drawings of them, which Qt picks on screens of two and more
    // device pixels per pixel instead of scaling the small ones up.
    server_on_icon_ = ArtIcon({":/art/server_on.xpm", ":/art/server_on-32.xpm",
                               ":/art/server_on-48.xpm", ":/art/server_on-64.xpm"});
    server_off_icon_ = ArtIcon({":/art/server_off.xpm", ":/art/server_off-32.xpm",
                                ":/art/server_off-48.xpm", ":/art/server_off-64.xpm"});

    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromLatin1(kMainCaption));
    setWindowIcon(ArtIcon({":/art/quorvane-16.xpm", ":/art/quorvane-32.xpm"}));
    // A fixed single border with neither a minimize nor a maximize box; Close goes at load.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(DesignFont("Verdana", 8.25));
    KeepDisabledTextLegible(this);
    BuildControls();
    BuildMenus();
    // The status line wraps a long note rather than cut it, and shows only while it has one.
    auto* status_line = new StatusLine(this);
    status_line->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(status_line);
    ConnectHandlers();
    ShowUploadChoice();
    // The client area keeps its designed size; the menu bar and a status line come on top.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // The fixed size applies now, so that centring at load measures the real window.
    layout()->activate();
}

frmMain::~frmMain() {
    if (loaded_ && !unloaded_) {
        server_->StopServer();
        UnhookWindow();
        ShellNotifyIcon(kNimDelete, TrayData);
    }
    SetNotifyIconMenu(this, kTrayIconId, nullptr);
    if (HookedWindow == this) HookedWindow = nullptr;
    if (TrayData.hWnd == this) TrayData = NotifyIconData{};
    if (seams_.messages) SetMessageInterceptor(std::move(previous_interceptor_));
}

void frmMain::BuildControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(Px(4260), Px(4410));
    SetGround(client, Ground::kWindow, kLightGrey);
    setCentralWidget(client);

    const QFont page_font = DesignFont("MS Sans Serif", 8.25);

    // The tab strip's body, which the pages lie on.
    auto* pane = new QFrame(client);
    pane->setObjectName(QStringLiteral("TabStrip1Pane"));
    pane->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);

    TabStrip1 = new QTabBar(client);
    TabStrip1->setObjectName(QStringLiteral("TabStrip1"));
    TabStrip1->setFont(page_font);
    TabStrip1->setExpanding(false);
    TabStrip1->setUsesScrollButtons(false);
    TabStrip1->setDrawBase(false);
    for (const char* caption : {"Server", "Active Objects", "Security", "Access"}) {
        TabStrip1->addTab(QString::fromLatin1(caption));
    }
    PlaceTwips(TabStrip1, 20, 20, 4200, 3840);
    // Where the stand-in font runs wider than the designed one, the captions shrink until the
    // four tabs fit the strip again.
    ShrinkFontWhile(TabStrip1,
                    [this] { return TabStrip1->sizeHint().width() > TabStrip1->width(); });
    const int tab_height = TabStrip1->sizeHint().height();
    pane->setGeometry(TabStrip1->x(), TabStrip1->y() + tab_height - 1, TabStrip1->width(),
                      TabStrip1->height() - tab_height + 1);

    QWidget** pages[] = {&Picture1, &Picture2, &Picture3, &Picture4};
    for (int i = 0; i < 4; ++i) {
        auto* page = new PicturePage(client);
        page->setObjectName(QStringLiteral("Picture%1").arg(i + 1));
        page->setFont(page_font);
        SetGround(page, Ground::kWindow, kLightGrey);
        PlaceTwips(page, 240, 480, 3735, 3135);
        page->setVisible(i == 0);
        *pages[i] = page;
    }

    // Page "Server".
    Frame2 = MakeNamed<QGroupBox>(Picture1, "Frame2", "Server Directory:");
    PlaceTwips(Frame2, 240, 240, 3255, 855);
    txtRoot = new QLineEdit(Frame2);
    txtRoot->setObjectName(QStringLiteral("txtRoot"));
    PlaceTwips(txtRoot, 120, 360, 2295, 285);
    cmdDirChoose = MakeNamed<QPushButton>(Frame2, "cmdDirChoose", "...");
    PlaceTwips(cmdDirChoose, 2520, 360, 495, 285);

    Frame3 = MakeNamed<QGroupBox>(Picture1, "Frame3", "Server Options:");
    // Taller than designed, and moved up by as much, for the row of the session's autostart.
    PlaceTwips(Frame3, 240, 1140, 3255, 1275);
    cheMinimized = MakeNamed<QCheckBox>(Frame3, "cheMinimized", "Start minimized");
    PlaceTwips(cheMinimized, 120, 330, 1815, 255);
    cheActivate = MakeNamed<QCheckBox>(Frame3, "cheActivate", "Activate server on start");
    PlaceTwips(cheActivate, 120, 650, 2535, 255);
    BuildReachControls();

    Command1 = MakeNamed<QPushButton>(Picture1, "Command1", "Start");
    PlaceTwips(Command1, 2280, 2640, 1215, 375);
    Command2 = MakeNamed<QPushButton>(Picture1, "Command2", "Stop");
    PlaceTwips(Command2, 2280, 2640, 1215, 375);
    Command2->hide();

    Server = new ClickLabel(Picture1);
    Server->setObjectName(QStringLiteral("Server"));
    Server->setAutoFillBackground(false);
    ShowServerLook(false);

    // Page "Active Objects".
    Frame4 = MakeNamed<QGroupBox>(Picture2, "Frame4", "Active Objects:");
    PlaceTwips(Frame4, 240, 240, 3255, 1095);
    cheGuest = MakeNamed<QCheckBox>(Frame4, "cheGuest", "Enable guestbook");
    PlaceTwips(cheGuest, 120, 330, 1935, 255);
    cheCounter = MakeNamed<QCheckBox>(Frame4, "cheCounter", "Enable counter");
    PlaceTwips(cheCounter, 120, 650, 1695, 255);
    // The guestbook's defences, below the switches they depend on.
    fraGuestbook = MakeNamed<QGroupBox>(Picture2, "fraGuestbook", "Guestbook:");
    PlaceTwips(fraGuestbook, 240, 1440, 3255, 1455);
    cheModerate =
        MakeNamed<QCheckBox>(fraGuestbook, "cheModerate", "Hold new entries for approval");
    PlaceTwips(cheModerate, 120, 330, 3015, 255);
    lblInterval =
        MakeNamed<QLabel>(fraGuestbook, "lblInterval", "At most one entry per address every");
    PlaceTwips(lblInterval, 120, 680, 3015, 255);
    txtInterval = new QSpinBox(fraGuestbook);
    txtInterval->setObjectName(QStringLiteral("txtInterval"));
    txtInterval->setRange(0, 86400);
    PlaceTwips(txtInterval, 120, 990, 1095, 300);
    lblSeconds = MakeNamed<QLabel>(fraGuestbook, "lblSeconds", "seconds (0 = off)");
    PlaceTwips(lblSeconds, 1335, 1012, 1800, 255);

    // Page "Security".
    Frame5 = MakeNamed<QGroupBox>(Picture3, "Frame5", "Logging:");
    PlaceTwips(Frame5, 240, 240, 3255, 735);
    cheLogging = MakeNamed<QCheckBox>(Frame5, "cheLogging", "Logging");
    PlaceTwips(cheLogging, 120, 330, 975, 255);
    Frame1 = MakeNamed<QGroupBox>(Picture3, "Frame1", "Connections/Requests:");
    PlaceTwips(Frame1, 240, 1200, 3255, 1695);
    List1 = new ConnectionListView(Frame1);
    List1->setObjectName(QStringLiteral("List1"));
    // Equal rows let the view lay out a hundred thousand lines without measuring each.
    List1->setUniformItemSizes(true);
    List1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List1->setModel(&list_model_);
    PlaceTwips(List1, 120, 480, 3015, 1035);

    // Page "Access".
    Frame8 = MakeNamed<QGroupBox>(Picture4, "Frame8", "Open/Closed");
    PlaceTwips(Frame8, 240, 240, 3255, 790);
    Check1 = MakeNamed<QCheckBox>(Frame8, "Check1", "Temporarily Closed");
    PlaceTwips(Check1, 120, 330, 2175, 255);
    // Its rows closer than on the other pages, so that the uploads' rows and the note fit below.
    Frame9 = MakeNamed<QGroupBox>(Picture4, "Frame9", "HTTP:");
    PlaceTwips(Frame9, 240, 1080, 3255, 1110);
    cheHeaders = MakeNamed<QCheckBox>(Frame9, "cheHeaders", "Answer with HTTP headers");
    PlaceTwips(cheHeaders, 120, 270, 3015, 255);
    cheListing = MakeNamed<QCheckBox>(Frame9, "cheListing", "List folders without an index page");
    PlaceTwips(cheListing, 120, 540, 3015, 255);
    cheListing->setEnabled(false);
    BuildUploadControls();
    // At the page's foot, so that the page on port 80 shows no gap where the note would be.
    lblHeadersNote =
        MakeNamed<QLabel>(Picture4, "lblHeadersNote", "Always on off port 80: browsers need them.");
    PlaceTwips(lblHeadersNote, 240, 2865, 3255, 255);
    lblHeadersNote->hide();

    cmdOK = MakeNamed<QPushButton>(client, "cmdOK", "OK");
    PlaceTwips(cmdOK, 3000, 3960, 1215, 375);

    for (QPushButton* button : {Command1, Command2, cmdOK}) {
        SetGround(button, Ground::kButton, kLightGrey);
    }

    // The hidden images that hold the two tray icons.
    ServerOff = new QLabel(client);
    ServerOff->setObjectName(QStringLiteral("ServerOff"));
    ServerOff->setPixmap(server_off_icon_.pixmap(16, 16));
    PlaceTwips(ServerOff, 2280, 3480, 240, 240);
    ServerOff->hide();
    ServerOn = new QLabel(client);
    ServerOn->setObjectName(QStringLiteral("ServerOn"));
    ServerOn->setPixmap(server_on_icon_.pixmap(16, 16));
    PlaceTwips(ServerOn, 2520, 3480, 240, 240);
    ServerOn->hide();
}

void frmMain::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    mnuFile = bar->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFileGuestbook = MakeNamed<QAction>(this, "mnuFileGuestbook", "&Guestbook...");
    auto* visitors = MakeNamed<QAction>(this, "mnuFileVisitors", "&Visitors...");
    visitors->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(visitors, &QAction::triggered, this,
            [this] { ShowVisitors(this, application_directory_); });
    SepFile = MakeSeparator(this, "SepFile");
    mnuFileExit = MakeNamed<QAction>(this, "mnuFileExit", "&Exit");
    mnuFile->addActions({mnuFileGuestbook, visitors, SepFile, mnuFileExit});
    mnuBlockAddress = MakeNamed<QAction>(this, "mnuBlockAddress", "Block this address");
    List1->setContextMenuPolicy(Qt::ActionsContextMenu);
    List1->addAction(mnuBlockAddress);

    mnuShare = bar->addMenu(QStringLiteral("&Share"));
    mnuShare->setObjectName(QStringLiteral("mnuShare"));
    mnuShareAddress = MakeNamed<QAction>(this, "mnuShareAddress", "&Address and QR Code...");
    mnuShareAddress->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    mnuShareUploadFolder = MakeNamed<QAction>(this, "mnuShareUploadFolder", "Open &Upload Folder");
    mnuShareUploadFolder->setShortcut(QKeySequence(QStringLiteral("Ctrl+U")));
    mnuShareUploadFolder->setEnabled(false);
    mnuShare->addActions({mnuShareAddress, mnuShareUploadFolder});

    mnuHelp = bar->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelpAbout = MakeNamed<QAction>(this, "mnuHelpAbout", "&About");
    mnuHelp->addAction(mnuHelpAbout);

    // The tray pop-up is a menu-bar entry that never shows. Its menu hangs from the window, not
    // from the menu bar, so it stays usable while a dialog has the window disabled.
    mnuTray = new QMenu(QStringLiteral("&Tray"), this);
    mnuTray->setObjectName(QStringLiteral("mnuTray"));
    bar->addMenu(mnuTray)->setVisible(false);
    mnuAbout = MakeNamed<QAction>(this, "mnuAbout", "&About");
    Sep3 = MakeSeparator(this, "Sep3");
    mnuOptions = MakeNamed<QAction>(this, "mnuOptions", "Show S&erver");
    Sep2 = MakeSeparator(this, "Sep2");
    mnuStart = MakeNamed<QAction>(this, "mnuStart", "&Start");
    Sep1 = MakeSeparator(this, "Sep1");
    mnuExit = MakeNamed<QAction>(this, "mnuExit", "&Exit");
    mnuTray->addActions({mnuAbout, Sep3, mnuOptions, Sep2, mnuStart, Sep1, mnuExit});
    mnuTray->setDefaultAction(mnuStart);
}

void frmMain::ConnectHandlers() {
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdDirChoose, &QPushButton::clicked, this, [this] { cmdDirChoose_Click(); });
    connect(mnuAbout, &QAction::triggered, this, [this] { mnuAbout_Click(); });
    connect(mnuHelpAbout, &QAction::triggered, this, [this] { mnuHelpAbout_Click(); });
    connect(mnuOptions, &QAction::triggered, this, [this] { mnuOptions_Click(); });
    connect(mnuStart, &QAction::triggered, this, [this] { mnuStart_Click(); });
    connect(mnuExit, &QAction::triggered, this, [this] { mnuExit_Click(); });
    connect(mnuFileExit, &QAction::triggered, this, [this] { mnuFileExit_Click(); });
    connect(mnuFileGuestbook, &QAction::triggered, this, [this] { mnuFileGuestbook_Click(); });
    connect(mnuBlockAddress, &QAction::triggered, this, [this] { mnuBlockAddress_Click(); });
    connect(txtInterval, &QSpinBox::valueChanged, this,
            [this](int seconds) { options_.EntryInterval = seconds; });
    connect(Server, &ClickLabel::clicked, this, [this] { Server_Click(); });
    // A click on another tab selects it first; a click on the selected one changes nothing, yet
    // is a click all the same.
    connect(TabStrip1, &QTabBar::currentChanged, this, [this] { TabStrip1_Click(); });
    connect(TabStrip1, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index == TabStrip1->currentIndex()) TabStrip1_Click();
    });
    connect(txtRoot, &QLineEdit::textChanged, this, [this] { txtRoot_Change(); });
    connect(txtPort, &QLineEdit::textChanged, this, [this] { txtPort_Change(); });
    connect(cheAutostart, &QCheckBox::clicked, this, [this] { cheAutostart_Click(); });
    connect(mnuShareAddress, &QAction::triggered, this, [this] { mnuShareAddress_Click(); });
    connect(mnuShareUploadFolder, &QAction::triggered, this,
            [this] { mnuShareUploadFolder_Click(); });
    connect(cmdUploadChoose, &QPushButton::clicked, this, [this] { cmdUploadChoose_Click(); });
    connect(txtUploadFolder, &QLineEdit::textChanged, this, [this] { txtUploadFolder_Change(); });
    connect(txtUploadMaxMb, &QLineEdit::textChanged, this, [this] { txtUploadMaxMb_Change(); });
    // The keys that move to the next or the previous tab, as a click on that tab would.
    const std::pair<QList<QKeySequence>, int> tab_keys[] = {
        {{QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1},
        // Shift+Tab comes as Backtab, which the shortcut takes for Shift+Tab.
        {{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
          QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
         -1},
    };
    for (const auto& [keys, step] : tab_keys) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        connect(shortcut, &QShortcut::activated, this, [this, step = step] { StepTab(step); });
    }

    // The request cycle reads the options afresh at every request, so the boxes keep them current.
    const std::pair<QCheckBox*, int ServerOptions::*> boxes[] = {
        {cheLogging, &ServerOptions::Logging},   {cheGuest, &ServerOptions::Guestbook},
        {cheCounter, &ServerOptions::Counter},   {cheMinimized, &ServerOptions::Minimized},
        {Check1, &ServerOptions::TempOffline},   {cheActivate, &ServerOptions::ActivateOnStart},
        {cheHeaders, &ServerOptions::Headers},   {cheListing, &ServerOptions::Listing},
        {cheModerate, &ServerOptions::Moderate}, {cheUpload, &ServerOptions::Upload},
        {cheZip, &ServerOptions::Zip},
    };
    for (const auto& [box, option] : boxes) {
        connect(box, &QCheckBox::toggled, this,
                [this, option = option](bool checked) { options_.*option = checked ? 1 : 0; });
    }
    // Listings are answers with headers, so their box can be checked only while those are on;
    // so can uploads, and archives only with listings.
    connect(cheHeaders, &QCheckBox::toggled, this, [this] {
        ShowListingChoice();
        ShowUploadChoice();
    });
    for (QCheckBox* box : {cheListing, cheUpload}) {
        connect(box, &QCheckBox::toggled, this, [this] { ShowUploadChoice(); });
    }
}

bool frmMain::Form_Load() {
    for (QPushButton* button : {Command1, Command2, cmdOK, cmdDirChoose, cmdUploadChoose}) {
        SetPlainButtonStyle(button);
    }
    if (OperatingSystemMajorVersion() < 4) {
        ShowMessageBox("Sorry. You must have Windows 95, Windows 98, NT4 or later!",
                       "Program closed!");
        return false;
    }
    const std::string lock_path =
        seams_.instance_lock_path.empty() ? DefaultInstanceLockPath() : seams_.instance_lock_path;
    if (!instance_.Acquire(lock_path)) {
        ShowMessageBox("Sorry, but you have Quorvane allready started.");
        return false;
    }
    // The native window exists before its flags and states change, so that the window manager
    // finds always-on-top (and a minimized start) on it when it first maps it; set on a window
    // not yet created, they can reach the window manager only after the map and be lost.
    winId();
    CenterOnScreen(this);
    RemoveSystemMenuItems(this, {-4000});

    TrayData = NotifyIconData{};
    TrayData.cbSize = kTrayRecordSize;
    TrayData.hWnd = this;
    HookedWindow = this;
    TrayData.uID = kTrayIconId;
    TrayData.uFlags = kTrayFlags;
    TrayData.uCallbackMessage = kTrayCallbackMessage;
    TrayData.hIcon = &server_off_icon_;
    FillTip(TrayData.szTip, "Server Inactive");
    // A status-notifier host shows the tray menu itself, on its own right click; an embedding
    // tray passes the right button on to `TrayWindowProc`, which pops the menu up.
    SetNotifyIconMenu(this, kTrayIconId, mnuTray);
    ShellNotifyIcon(kNimAdd, TrayData);

    HookWindow();
    SetAlwaysOnTop(this, true);
    Server->setText(QStringLiteral("Inactive"));
    ShowServerLook(false);

    if (!tray_available_) {
        // The desktop gives no word when a notification area appears, so it is asked again.
        tray_watch_ = new QTimer(this);
        tray_watch_->setInterval(seams_.tray_poll_ms);
        connect(tray_watch_, &QTimer::timeout, this, [this] {
            if (seams_.tray_available ? seams_.tray_available() : SystemTrayAvailable()) {
                TrayAppeared();
            }
        });
        tray_watch_->start();
    }

    loaded_ = true;
    LoadSettings(server_->Stores(), application_directory_, options_, *this);
    ShowOptions();

    if (!start_hidden_) {
        show();
    } else if (!tray_available_) {
        HideOrMinimize();
    }
    return true;
}

void frmMain::Form_Unload() {
    if (!loaded_ || unloaded_) return;
    unloaded_ = true;
    // A dialog still open goes with the window.
    for (QWidget* dialog : {static_cast<QWidget*>(chooser_), static_cast<QWidget*>(about_),
                            static_cast<QWidget*>(guestbook_), static_cast<QWidget*>(share_)}) {
        if (dialog == nullptr) continue;
        dialog->hide();
        dialog->deleteLater();
    }
    if (tray_watch_ != nullptr) tray_watch_->stop();
    server_->StopServer();
    bridge_.Kick();
    SaveSettings(server_->Stores(), application_directory_, options_, *this);
    SetAlwaysOnTop(this, false);
    UnhookWindow();
    ShellNotifyIcon(kNimDelete, TrayData);
    hide();
    if (unloaded_handler_) unloaded_handler_();
}

const QIcon& frmMain::TrayIcon(TrayImage image) const {
    return image == TrayImage::kServerOn ? server_on_icon_ : server_off_icon_;
}

frmDirChoose* frmMain::OpenChooser() const { return chooser_; }

frmAbout* frmMain::OpenAbout() const { return about_; }

frmGuestbook* frmMain::OpenGuestbook() const { return guestbook_; }

void frmMain::SetWindowEnabled(bool enabled) {
    centralWidget()->setEnabled(enabled);
    menuBar()->setEnabled(enabled);
    ShowListingChoice();
    ShowUploadChoice();
}

bool frmMain::WindowEnabled() const { return centralWidget()->isEnabled(); }

void frmMain::SetServerLabel(const std::string& caption, int mouse_pointer) {
    Server->setText(QString::fromStdString(Cp1252ToUtf8(caption)));
    ShowServerLook(mouse_pointer == kCustomPointer);
    if (mouse_pointer == kCustomPointer) {
        Server->setCursor(Qt::PointingHandCursor);
    } else {
        Server->unsetCursor();
    }
}

void frmMain::SetStartCaption(const std::string& caption) {
    mnuStart->setText(QString::fromStdString(Cp1252ToUtf8(caption)));
}

void frmMain::ShowStartButton(bool start_visible) {
    Command1->setVisible(start_visible);
    Command2->setVisible(!start_visible);
}

void frmMain::SetTrayState(const std::string& tip, TrayImage image) {
    qv::SetTrayState(tip, &TrayIcon(image));
}

void frmMain::AddListLine(const std::string& line) { list_model_.Append(line); }

void frmMain::ShowMessage(const std::string& text, const std::string& detail) {
    ShowMessageBox(Cp1252ToUtf8(text), std::string(kProductName), Cp1252ToUtf8(detail));
}

void frmMain::ShowStartFailure(const StartFailure& failure) {
    const bool can_allow = seams_.pkexec_available ? seams_.pkexec_available() : PkexecAvailable();
    const int free_port = failure.kind == StartFailure::Kind::kOther
                              ? 0
                              : FreePortFrom(std::max(8080, failure.port + 1));
    // The answer acts once the failed start has returned.
    switch (AskAboutStartFailure(failure, can_allow, free_port)) {
        case StartFailureAnswer::kAllowPort:
            QTimer::singleShot(0, this,
                               [this, port = failure.port] { AllowPrivilegedPorts(port); });
            break;
        case StartFailureAnswer::kUsePort:
            QTimer::singleShot(0, this, [this, free_port] { UsePort(free_port); });
            break;
        case StartFailureAnswer::kOk:
            break;
    }
}

void frmMain::ShowNotice(const std::string& text) {
    notices_.push_back(QString::fromStdString(Cp1252ToUtf8(text)));
    ShowStatusMessages();
}

void frmMain::ShowBlockListNotices(const std::vector<std::string>& current,
                                   const std::vector<std::string>& /*first_time*/) {
    block_notices_.clear();
    for (const std::string& text : current) {
        block_notices_.push_back(QString::fromStdString(Cp1252ToUtf8(text)));
    }
    ShowStatusMessages();
}

void frmMain::ShowStatusMessages() {
    // One line for each thing the owner should know, the missing notification area first; the
    // status line wraps each and shows only while one is there.
    QStringList lines;
    if (tray_note_shown_) {
        lines.append(CanMinimize()
                         ? QStringLiteral("No notification area: the window minimizes instead of "
                                          "hiding.")
                         : QStringLiteral("No notification area, and this desktop does not let a "
                                          "program minimize its window: the window stays open."));
    }
    lines.append(notices_);
    lines.append(block_notices_);
    if (!upload_received_.isEmpty()) lines.append(upload_received_);
    statusBar()->showMessage(lines.join(QLatin1Char('\n')));
    // The window takes its new height now: a resize that followed a minimize would bring the
    // window back on some window managers.
    layout()->activate();
}

void frmMain::HideWindow() { start_hidden_ = true; }

void frmMain::ActivateServer() { StartAndSwap(); }

void frmMain::SetServerRoot(const std::string& directory) { server_->SetServerRoot(directory); }

void frmMain::TrayToggle() { mnuStart_Click(); }

void frmMain::TrayShowWindow() { mnuOptions_Click(); }

void frmMain::PopupTrayMenu() {
    // The menu's right edge goes to the pointer.
    const QPoint pointer = QCursor::pos();
    mnuTray->popup(QPoint(pointer.x() - mnuTray->sizeHint().width(), pointer.y()));
}

void frmMain::Command1_Click() { StartAndSwap(); }

void frmMain::Command2_Click() { StopAndShow(); }

void frmMain::cmdOK_Click() {
    const std::string typed = HostPath(txtRoot->text());
    const std::optional<std::string> directory = WithTrailingBackslash(typed);
    if (directory && FileExists(*directory)) {
        server_->SetServerRoot(typed);
        HideOrMinimize();
        return;
    }
    ShowMessageBox("Please enter a valid path for Server Directory.");
}

void frmMain::cmdDirChoose_Click() { ChooseDirectoryFor(*txtRoot); }

void frmMain::ChooseDirectoryFor(QLineEdit& directory) {
    if (chooser_ == nullptr) {
        chooser_ = new frmDirChoose(*this, directory, [this] {
            SetWindowEnabled(true);
            ActivateWindowByCaption(QString::fromLatin1(kMainCaption));
        });
        chooser_->Form_Load();
    }
    ShowActive(chooser_);
    SetWindowEnabled(false);
}

void frmMain::mnuAbout_Click() { ShowAbout(); }

void frmMain::mnuHelpAbout_Click() { ShowAbout(); }

void frmMain::ShowAbout() {
    if (about_ == nullptr) {
        about_ = new frmAbout(*this);
        about_->Form_Load();
    }
    ShowActive(about_);
    SetWindowEnabled(false);
}

void frmMain::mnuOptions_Click() {
    // Hidden by OK, minimized for want of a tray, or minimized by the window manager together
    // with an open dialog: the window and that dialog come back as they were, above the rest.
    QWidget* dialog = chooser_ ? static_cast<QWidget*>(chooser_) : static_cast<QWidget*>(about_);
    for (QWidget* window : {static_cast<QWidget*>(this), dialog}) {
        if (window == nullptr) continue;
        if (window->isMinimized()) {
            window->showNormal();
        } else {
            window->show();
        }
        SetAlwaysOnTop(window, true);
    }
    ActivateWindowByCaption(QString::fromLatin1(kMainCaption));
    if (dialog != nullptr) {
        dialog->raise();
        dialog->activateWindow();
    }
}

void frmMain::mnuStart_Click() {
    if (mnuStart->text() == QStringLiteral("&Start")) {
        StartAndSwap();
    } else {
        StopAndShow();
    }
}

void frmMain::mnuExit_Click() { Form_Unload(); }

void frmMain::mnuFileExit_Click() { Form_Unload(); }

void frmMain::mnuFileGuestbook_Click() {
    // The guestbook window is no dialog: the main window stays usable beside it.
    if (guestbook_ == nullptr) {
        guestbook_ = new frmGuestbook(*this, GuestbookParts{
                                                 .stores = server_->Stores(),
                                                 .blocks = server_->Blocks(),
                                                 .application_directory = application_directory_,
                                                 .loop = loop_,
                                                 .display = *this,
                                             });
        guestbook_->Form_Load();
    }
    ShowActive(guestbook_);
}

void frmMain::mnuBlockAddress_Click() {
    const QModelIndex selected = List1->currentIndex();
    if (!selected.isValid()) return;
    const std::string& line = list_model_.Line(selected.row());
    constexpr std::string_view kConnected = " Connected";
    if (!line.ends_with(kConnected)) return;
    const std::string address = line.substr(0, line.size() - kConnected.size());
    if (AddBlockRule(server_->Stores(), server_->Blocks().Path(), address)) {
        ShowNotice("The address " + address + " could not be added to the block list.");
    }
    if (guestbook_ != nullptr) guestbook_->Refresh();
}

void frmMain::Server_Click() {
    const QString caption = Server->text();
    if (caption.startsWith(QStringLiteral("http://"))) OpenDocument(caption.toStdString());
}

void frmMain::TabStrip1_Click() {
    const QString caption = TabStrip1->tabText(TabStrip1->currentIndex());
    const std::pair<const char*, QWidget*> pages[] = {
        {"Server", Picture1},
        {"Active Objects", Picture2},
        {"Security", Picture3},
        {"Access", Picture4},
    };
    for (const auto& [page_caption, page] : pages) {
        if (caption != QString::fromLatin1(page_caption)) continue;
        for (const auto& [other_caption, other] : pages) other->setVisible(other == page);
    }
}

void frmMain::StepTab(int step) {
    // A dialog that disables the window disables its tabs too.
    if (!TabStrip1->isEnabled()) return;
    const int count = TabStrip1->count();
    TabStrip1->setCurrentIndex((TabStrip1->currentIndex() + step + count) % count);
}

void frmMain::txtRoot_Change() {
    options_.ServerDirectory = HostPath(txtRoot->text());
    ShowWholePathAsTip();
}

void frmMain::closeEvent(QCloseEvent* event) { event->ignore(); }

void frmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !loaded_ || unloaded_) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (change->oldState().testFlag(Qt::WindowMinimized) && !isMinimized()) {
        SetAlwaysOnTop(this, true);
    }
}

void frmMain::StartAndSwap() {
    if (server_->StartServer()) ShowStartButton(false);
    ShowHeadersChoice();
    bridge_.Kick();
}

void frmMain::StopAndShow() {
    server_->StopServer();
    ShowStartButton(true);
    ShowHeadersChoice();
    bridge_.Kick();
}

void frmMain::HideOrMinimize() {
    if (tray_available_) {
        hide();
        return;
    }
    NoteMissingTray();
    if (CanMinimize()) {
        showMinimized();
    } else {
        show();
    }
}

bool frmMain::CanMinimize() const {
    if (seams_.can_minimize) return seams_.can_minimize();
    // A Wayland compositor minimizes only at its user's request; a program's own request does
    // nothing there.
    return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

void frmMain::NoteMissingTray() {
    if (tray_note_shown_) return;
    tray_note_shown_ = true;
    ShowStatusMessages();
}

void frmMain::TrayAppeared() {
    tray_watch_->stop();
    tray_available_ = true;
    if (tray_note_shown_) {
        tray_note_shown_ = false;
        ShowStatusMessages();
    }
    // Added again, as after a restart of the notification area, so that the icon goes to the new
    // one as that kind of tray expects, with the state it shows now.
    ShellNotifyIcon(kNimDelete, TrayData);
    ShellNotifyIcon(kNimAdd, TrayData);
}

void frmMain::ShowServerLook(bool link) {
    // Only the link wears the link's colour; the status text "Inactive" looks like a status.
    QPalette palette;
    if (link) {
        const QPalette& page = Picture1->palette();
        const QColor highlight = LinkOn(page.color(QPalette::Active, QPalette::Window),
                                        page.color(QPalette::Active, QPalette::Highlight));
        palette.setColor(QPalette::Active, QPalette::WindowText, highlight);
        palette.setColor(QPalette::Inactive, QPalette::WindowText, highlight);
    }
    Server->setPalette(palette);

    // The designed place is beside the Start and Stop buttons. A wider address takes the line
    // above them, below the options frame, so it is never drawn under the button.
    Server->setFont(DesignFont("Arial", 9.75, true));
    Server->adjustSize();
    Server->move(Px(240), Px(2640));
    if (Server->geometry().right() + kTextGap < Command1->x()) return;
    const int page_right = Frame3->geometry().right();
    const int line_top = Frame3->geometry().bottom() + 1;
    ShrinkFontWhile(Server, [&] {
        Server->adjustSize();
        return Server->x() + Server->width() - 1 > page_right ||
               Server->height() > Command1->y() - line_top;
    });
    Server->move(Server->x(), Command1->y() - Server->height());
}

void frmMain::ShowWholePathAsTip() {
    // The box shows the end of a long path; the tip shows all of it.
    txtRoot->setToolTip(txtRoot->text());
}

void frmMain::ShowOptions() {
    const QSignalBlocker block_text(txtRoot);
    txtRoot->setText(ShownPath(options_.ServerDirectory));
    ShowWholePathAsTip();
    const std::pair<QCheckBox*, int> boxes[] = {
        {cheLogging, options_.Logging},   {cheGuest, options_.Guestbook},
        {cheCounter, options_.Counter},   {cheMinimized, options_.Minimized},
        {Check1, options_.TempOffline},   {cheActivate, options_.ActivateOnStart},
        {cheHeaders, options_.Headers},   {cheListing, options_.Listing},
        {cheModerate, options_.Moderate}, {cheUpload, options_.Upload},
        {cheZip, options_.Zip},
    };
    for (const auto& [box, value] : boxes) {
        const QSignalBlocker block(box);
        box->setChecked(IsOn(value));
    }
    const QSignalBlocker block_interval(txtInterval);
    txtInterval->setValue(options_.EntryInterval);
    ShowUploadOptions();
    ShowHeadersChoice();
    ShowReachOptions();
}

void frmMain::ShowHeadersChoice() {
    const bool forced = server_->HeadersForced();
    // Set without its signal, so the option keeps what the owner chose for port 80.
    const QSignalBlocker block(cheHeaders);
    cheHeaders->setChecked(forced || IsOn(options_.Headers));
    cheHeaders->setEnabled(!forced);
    lblHeadersNote->setVisible(forced);
    ShowListingChoice();
    ShowUploadChoice();
}

void frmMain::ShowListingChoice() {
    // The box keeps its check while greyed, so the owner's choice returns with the headers; the
    // server lists folders only while both are on.
    cheListing->setEnabled(cheHeaders->isChecked());
    // Greyed on its own, the box wears the lighter grey of an option that cannot be chosen, apart
    // from the legible grey of a whole window that a dialog disables.
    SetDisabledTextLook(cheListing, QPalette::Window,
                        WindowEnabled() ? Disabled::kGreyed : Disabled::kDimmed);
}

}  // namespace qv
