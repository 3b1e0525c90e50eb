// The main window `frmMain`: its controls and menus, the start-up and shut-down sequences, and the
// display through which the server shows itself.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/share_addresses.h"
#include "server/net/event_loop.h"
#include "server/server.h"
#include "server/server_display.h"
#include "server/server_options.h"
#include "shell/connection_list.h"
#include "shell/instance_lock.h"
#include "shell/loop_bridge.h"
#include "shell/message_box.h"
#include "shell/platform.h"
#include "shell/settings_file.h"
#include "shell/tray.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QSpinBox;
class QTabBar;
class QTimer;

namespace qv {

class ClickLabel;
class frmAbout;
class frmDirChoose;
class frmGuestbook;

// The server's seams in the desktop program: off port 80 it answers as browsers need there, with
// headers and with the port in `$ip`.
inline ServerSeams DesktopServerSeams() {
    ServerSeams seams;
    seams.headers_off_port_80 = true;
    seams.ip_with_port = true;
    return seams;
}

// Settings of the main window that tests change; the program keeps the defaults.
struct MainWindowSeams {
    // The directory of the stores; empty: `ApplicationDirectory()`.
    std::string application_directory;
    ServerSeams server = DesktopServerSeams();
    // Where message boxes go while the window exists; empty: on the screen.
    MessageInterceptor messages;
    // The single-instance lock file; empty: `DefaultInstanceLockPath()`.
    std::string instance_lock_path;
    // Whether the desktop has a notification area now; empty: the desktop is asked.
    std::function<bool()> tray_available;
    // How often a window without a notification area asks again whether one has appeared.
    int tray_poll_ms = 2000;
    // Whether the desktop lets a program minimize its own window; empty: unless the platform is
    // Wayland's.
    std::function<bool()> can_minimize;
    // Whether the privilege for low ports can be asked for; empty: whether pkexec is there.
    std::function<bool()> pkexec_available;
    // Runs a command and returns its exit status; empty: `RunCommand`.
    std::function<int(const std::vector<std::string>&)> run_command;
    // Where "Allow port" looks for setcap, in this order; empty: `kSetcapDirectories`.
    std::vector<std::string> setcap_directories;
    // Where the share window finds the interfaces; empty: the system's list.
    NamedInterfaceLister share_interfaces;
    // Shows a message from the tray icon, called only while there is a notification area; empty:
    // the icon shows it where the tray shows messages.
    std::function<void(const QString& text)> tray_message;
};

// The caption of the main window, by which the dialogs activate it.
inline constexpr const char* kMainCaption = "Quorvane";

class frmMain : public QMainWindow, public ServerDisplay, public SettingsEffects, public TrayOwner {
    Q_OBJECT

  public:
    // Creates the window with its controls, as designed: nothing loaded, nothing shown.
    explicit frmMain(MainWindowSeams seams = {});
    // A window that was loaded but not unloaded gives up its server, hook and tray icon here,
    // without writing the settings.
    ~frmMain() override;

    // The start-up sequence. Returns false when the program must end at once (an old system or
    // a running instance), after its message; nothing of the tray or the settings is touched then.
    bool Form_Load();
    // The shut-down sequence: stops the server, writes the settings (a failure is reported and the
    // sequence goes on), drops always-on-top, unhooks, removes the tray icon and closes any open
    // dialog. Runs once; later calls do nothing.
    void Form_Unload();

    // Called once the window has been unloaded; the program ends there.
    void SetUnloadedHandler(std::function<void()> handler) {
        unloaded_handler_ = std::move(handler);
    }

    bool Loaded() const { return loaded_; }
    bool Unloaded() const { return unloaded_; }
    EventLoop& Loop() { return loop_; }
    // Asks for a pass of the server's loop, after handles were added to it from outside.
    void KickLoop() { bridge_.Kick(); }
    HttpServer& server() { return *server_; }
    const ServerOptions& Options() const { return options_; }
    const std::string& AppDirectory() const { return application_directory_; }
    const QIcon& TrayIcon(TrayImage image) const;
    ConnectionListModel& ListModel() { return list_model_; }
    // The dialogs while they are open, else null.
    frmDirChoose* OpenChooser() const;
    frmAbout* OpenAbout() const;
    frmGuestbook* OpenGuestbook() const;

    // The window's enabled state: off while a dialog is open. The dialogs, the tray menu and
    // message boxes stay usable meanwhile, as they are windows of their own.
    void SetWindowEnabled(bool enabled);
    bool WindowEnabled() const;

    // ServerDisplay.
    void SetServerLabel(const std::string& caption, int mouse_pointer) override;
    void SetStartCaption(const std::string& caption) override;
    void ShowStartButton(bool start_visible) override;
    void SetTrayState(const std::string& tip, TrayImage image) override;
    void AddListLine(const std::string& line) override;
    void ShowMessage(const std::string& text, const std::string& detail) override;
    void ShowNotice(const std::string& text) override;
    // The status line shows the block list's current notices, so one goes with its rule.
    void ShowBlockListNotices(const std::vector<std::string>& current,
                              const std::vector<std::string>& first_time) override;
    // The box with the reason and the answers that would help.
    void ShowStartFailure(const StartFailure& failure) override;
    // One line of `List1` for each upload, replaced in place until it is done, then left as it is.
    void ShowUploadLine(std::uint64_t upload, const std::string& line, bool done) override;
    // The newest arrival in the status line, below the notices, and as a tray message.
    void ShowUploadReceived(const std::string& text) override;

    // Whether the program is to start anew once this window is gone (after a privilege was
    // granted to its executable).
    bool RestartRequested() const { return restart_requested_; }
    // Makes the dotted IPv4 `address` the one `$ip` and the status link show from now on.
    void ChooseAddress(const std::string& address);
    // The share window while it exists, else null.
    QWidget* OpenShare() const { return share_; }

    // SettingsEffects.
    void HideWindow() override;
    void ActivateServer() override;
    void SetServerRoot(const std::string& directory) override;

    // TrayOwner.
    void TrayToggle() override;
    void PopupTrayMenu() override;
    void TrayShowWindow() override;

    // Handlers.
    void Command1_Click();
    void Command2_Click();
    void cmdOK_Click();
    void cmdDirChoose_Click();
    void mnuAbout_Click();
    void mnuHelpAbout_Click();
    void mnuOptions_Click();
    void mnuStart_Click();
    void mnuExit_Click();
    void mnuFileExit_Click();
    void mnuFileGuestbook_Click();
    // Adds the address of the selected "... Connected" line of `List1` to the block list.
    void mnuBlockAddress_Click();
    void Server_Click();
    void TabStrip1_Click();
    void txtRoot_Change();
    void txtPort_Change();
    void cheAutostart_Click();
    void mnuShareAddress_Click();
    // The upload controls of the "Access" page (frm_main_upload.cpp).
    void cmdUploadChoose_Click();
    void txtUploadFolder_Change();
    void txtUploadMaxMb_Change();
    // Opens the upload folder in the desktop's file manager.
    void mnuShareUploadFolder_Click();

    // Controls.
    QTabBar* TabStrip1 = nullptr;
    QWidget* Picture1 = nullptr;
    QWidget* Picture2 = nullptr;
    QWidget* Picture3 = nullptr;
    QWidget* Picture4 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QGroupBox* Frame4 = nullptr;
    QGroupBox* Frame5 = nullptr;
    QGroupBox* Frame8 = nullptr;
    QGroupBox* Frame9 = nullptr;
    QLineEdit* txtRoot = nullptr;
    QPushButton* cmdDirChoose = nullptr;
    QCheckBox* cheMinimized = nullptr;
    QCheckBox* cheActivate = nullptr;
    QCheckBox* cheAutostart = nullptr;
    QLabel* lblPort = nullptr;
    QLineEdit* txtPort = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    ClickLabel* Server = nullptr;
    QCheckBox* cheGuest = nullptr;
    QCheckBox* cheCounter = nullptr;
    QCheckBox* cheLogging = nullptr;
    QGroupBox* fraGuestbook = nullptr;
    QCheckBox* cheModerate = nullptr;
    QLabel* lblInterval = nullptr;
    QSpinBox* txtInterval = nullptr;
    QLabel* lblSeconds = nullptr;
    QListView* List1 = nullptr;
    QCheckBox* Check1 = nullptr;
    QCheckBox* cheHeaders = nullptr;
    QCheckBox* cheListing = nullptr;
    QCheckBox* cheZip = nullptr;
    QCheckBox* cheUpload = nullptr;
    QLineEdit* txtUploadFolder = nullptr;
    QPushButton* cmdUploadChoose = nullptr;
    QLabel* lblUploadAtMost = nullptr;
    QLineEdit* txtUploadMaxMb = nullptr;
    QLabel* lblUploadMb = nullptr;
    // Says why the headers box is checked and greyed while the server listens off port 80.
    QLabel* lblHeadersNote = nullptr;
    QPushButton* cmdOK = nullptr;
    QLabel* ServerOff = nullptr;
    QLabel* ServerOn = nullptr;

    // Menus.
    QMenu* mnuFile = nullptr;
    QAction* mnuFileGuestbook = nullptr;
    QAction* SepFile = nullptr;
    QAction* mnuFileExit = nullptr;
    // The connection list's own menu.
    QAction* mnuBlockAddress = nullptr;
    QMenu* mnuShare = nullptr;
    QAction* mnuShareAddress = nullptr;
    QAction* mnuShareUploadFolder = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuHelpAbout = nullptr;
    QMenu* mnuTray = nullptr;
    QAction* mnuAbout = nullptr;
    QAction* Sep3 = nullptr;
    QAction* mnuOptions = nullptr;
    QAction* Sep2 = nullptr;
    QAction* mnuStart = nullptr;
    QAction* Sep1 = nullptr;
    QAction* mnuExit = nullptr;

  protected:
    // The window manager's close request does what the missing Close command would: nothing.
    void closeEvent(QCloseEvent* event) override;
    // A window back from a minimize, whoever minimized it, stays above ordinary windows.
    void changeEvent(QEvent* event) override;

  private:
    void BuildControls();
    // The port field and the autostart box of the "Server" page (frm_main_reach.cpp).
    void BuildReachControls();
    void ShowReachOptions();
    void BuildMenus();
    void ConnectHandlers();
    // Starts the server and swaps Start for Stop only when it listens.
    void StartAndSwap();
    void StopAndShow();
    // Hides the window, or minimizes it where no notification area could bring it back; where the
    // desktop lets no program minimize its window, the window stays shown.
    void HideOrMinimize();
    bool CanMinimize() const;
    void NoteMissingTray();
    // Shows the tray note and the notices together in the status line, or hides it when none is
    // left.
    void ShowStatusMessages();
    // A notification area has appeared: the icon goes there, the note goes, and OK hides again.
    void TrayAppeared();
    // Puts the options into the controls after the settings have been read into them.
    void ShowOptions();
    // Shows the headers box as the running server answers: checked and greyed with its note off
    // port 80, the owner's choice otherwise; the option keeps the owner's choice throughout.
    void ShowHeadersChoice();
    // Lets the listing box be checked only while the headers box is.
    void ShowListingChoice();
    // The upload controls, the ZIP box and "Open Upload Folder" (frm_main_upload.cpp).
    void BuildUploadControls();
    void ShowUploadOptions();
    // Lets the upload controls be used only while the server answers with headers, or will at its
    // next start, and the ZIP box only while listings are on; each keeps its value while greyed.
    void ShowUploadChoice();
    bool UploadsAnswered() const;
    // Opens the directory chooser on `directory`, a field of this window, which it disables
    // meanwhile.
    void ChooseDirectoryFor(QLineEdit& directory);
    // Gives the status text its look and its place: the link's colour only for a link, beside the
    // buttons where it fits there, else on the line above them.
    void ShowServerLook(bool link);
    void ShowWholePathAsTip();
    void ShowAbout();
    // Selects the tab `step` places on from the selected one, round either end.
    void StepTab(int step);
    // Starts on `port` from now on, and starts now.
    void UsePort(int port);
    // Asks for the privilege of low ports for the executable; once granted, the program starts
    // anew with its settings.
    void AllowPrivilegedPorts(int port);

    MainWindowSeams seams_;
    std::string application_directory_;
    bool tray_available_ = false;
    MessageInterceptor previous_interceptor_;
    InstanceLock instance_;
    ServerOptions options_;
    EventLoop loop_;
    std::unique_ptr<HttpServer> server_;
    LoopBridge bridge_;
    ConnectionListModel list_model_;
    QIcon server_on_icon_;
    QIcon server_off_icon_;
    QPointer<frmDirChoose> chooser_;
    QPointer<frmAbout> about_;
    QPointer<frmGuestbook> guestbook_;
    QPointer<QWidget> share_;
    std::function<void()> unloaded_handler_;
    bool loaded_ = false;
    bool unloaded_ = false;
    bool start_hidden_ = false;
    bool tray_note_shown_ = false;
    bool restart_requested_ = false;
    // The notices of this run (a store left alone), shown in the status line below the tray note.
    QStringList notices_;
    // The block list's notices for the rules its file holds now, shown after those.
    QStringList block_notices_;
    // The newest upload that arrived, shown after those.
    QString upload_received_;
    // The line number in `list_model_` of each upload in progress.
    std::unordered_map<std::uint64_t, std::uint64_t> upload_lines_;
    QTimer* tray_watch_ = nullptr;
};

}  // namespace qv
