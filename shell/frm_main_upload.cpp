// The main window's uploads: their controls on the "Access" page with the ZIP box, the menu item
// that opens their folder, and the lines and messages of uploads as they arrive.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QUrl>
#include <string>
#include <utility>

#include "server/http_cmds.h"
#include "shell/design.h"
#include "shell/frm_main.h"
#include "shell/make_named.h"
#include "shell/open_document.h"
#include "shell/settings_file.h"
#include "support/cp1252.h"

namespace qv {

void frmMain::BuildUploadControls() {
    // Archives are a kind of listing, so their box sits below the listing's.
    cheZip = MakeNamed<QCheckBox>(Frame9, "cheZip", "Offer folders as one ZIP download");
    PlaceTwips(cheZip, 120, 810, 3015, 255);

    // Below the frame: the switch, then the folder with its chooser and the cap on one row.
    cheUpload = MakeNamed<QCheckBox>(Picture4, "cheUpload", "Let visitors upload files into:");
    PlaceTwips(cheUpload, 240, 2220, 3255, 255);
    txtUploadFolder = MakeNamed<QLineEdit>(Picture4, "txtUploadFolder", "");
    PlaceTwips(txtUploadFolder, 240, 2505, 1080, 315);
    // As wide as the dots land whole on pixels, which keeps them legible while greyed.
    cmdUploadChoose = MakeNamed<QPushButton>(Picture4, "cmdUploadChoose", "...");
    PlaceTwips(cmdUploadChoose, 1350, 2505, 375, 315);
    lblUploadAtMost = MakeNamed<QLabel>(Picture4, "lblUploadAtMost", "at most");
    PlaceTwips(lblUploadAtMost, 1770, 2535, 555, 255);
    txtUploadMaxMb = MakeNamed<QLineEdit>(Picture4, "txtUploadMaxMb", "");
    txtUploadMaxMb->setValidator(new QIntValidator(1, kLargestUploadMb, txtUploadMaxMb));
    txtUploadMaxMb->setMaxLength(7);
    PlaceTwips(txtUploadMaxMb, 2355, 2505, 825, 315);
    lblUploadAtMost->setBuddy(txtUploadMaxMb);
    lblUploadMb = MakeNamed<QLabel>(Picture4, "lblUploadMb", "MB");
    PlaceTwips(lblUploadMb, 3225, 2535, 270, 255);
}

void frmMain::ShowUploadOptions() {
    const QSignalBlocker block_folder(txtUploadFolder);
    txtUploadFolder->setText(ShownPath(options_.UploadFolder));
    txtUploadFolder->setToolTip(txtUploadFolder->text());
    const QSignalBlocker block_cap(txtUploadMaxMb);
    txtUploadMaxMb->setText(QString::number(options_.UploadMaxMb));
}

bool frmMain::UploadsAnswered() const {
    // The headers box shows forced headers while the server runs; stopped, the port of the next
    // start tells whether it will force them.
    if (cheHeaders->isChecked()) return true;
    return seams_.server.headers_off_port_80 && !server_->sckWS().Listening() &&
           options_.Port != kStandardPort;
}

void frmMain::ShowUploadChoice() {
    const bool answered = UploadsAnswered();
    const std::pair<QWidget*, QPalette::ColorRole> uploads[] = {
        {cheUpload, QPalette::Window},       {txtUploadFolder, QPalette::Base},
        {cmdUploadChoose, QPalette::Button}, {lblUploadAtMost, QPalette::Window},
        {txtUploadMaxMb, QPalette::Base},    {lblUploadMb, QPalette::Window},
    };
    const Disabled look = WindowEnabled() ? Disabled::kGreyed : Disabled::kDimmed;
    for (const auto& [control, ground] : uploads) {
        control->setEnabled(answered);
        SetDisabledTextLook(control, ground, look);
    }
    cheZip->setEnabled(cheHeaders->isChecked() && cheListing->isChecked());
    SetDisabledTextLook(cheZip, QPalette::Window, look);
    mnuShareUploadFolder->setEnabled(answered && cheUpload->isChecked() &&
                                     !options_.UploadFolder.empty());
}

void frmMain::cmdUploadChoose_Click() { ChooseDirectoryFor(*txtUploadFolder); }

void frmMain::txtUploadFolder_Change() {
    options_.UploadFolder = HostPath(txtUploadFolder->text());
    // The field shows the end of a long path; the tip shows all of it.
    txtUploadFolder->setToolTip(txtUploadFolder->text());
    ShowUploadChoice();
}

void frmMain::txtUploadMaxMb_Change() {
    // Only a whole number within the bounds counts; the field's last valid value stays until then.
    bool number = false;
    const int megabytes = txtUploadMaxMb->text().toInt(&number);
    if (number && megabytes >= 1 && megabytes <= kLargestUploadMb) {
        options_.UploadMaxMb = megabytes;
    }
}

void frmMain::mnuShareUploadFolder_Click() {
    // A file address, whatever its path holds, for the desktop's program for folders.
    const QUrl folder = QUrl::fromLocalFile(ShownPath(options_.UploadFolder));
    OpenDocument(folder.toString(QUrl::FullyEncoded).toStdString());
}

void frmMain::ShowUploadLine(std::uint64_t upload, const std::string& line, bool done) {
    const auto found = upload_lines_.find(upload);
    // A line that the list has dropped meanwhile comes back at its end.
    if (found == upload_lines_.end() || !list_model_.Replace(found->second, line)) {
        upload_lines_[upload] = list_model_.Append(line);
    }
    if (done) upload_lines_.erase(upload);
}

void frmMain::ShowUploadReceived(const std::string& text) {
    upload_received_ = QString::fromStdString(Cp1252ToUtf8(text));
    ShowStatusMessages();
    if (!tray_available_) return;
    if (seams_.tray_message) {
        seams_.tray_message(upload_received_);
        return;
    }
    QSystemTrayIcon* icon = NotifyIconOf(this, kTrayIconId);
    if (icon == nullptr || !QSystemTrayIcon::supportsMessages()) return;
    icon->showMessage(QString::fromLatin1(kMainCaption), upload_received_,
                      QSystemTrayIcon::Information);
}

}  // namespace qv
