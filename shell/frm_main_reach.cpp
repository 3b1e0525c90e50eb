// The main window's reach: the port field, the session's autostart, a failed start's answers and
// the share window.
#include <QCheckBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QString>
#include <string>
#include <utility>

#include "shell/autostart.h"
#include "shell/design.h"
#include "shell/frm_main.h"
#include "shell/owned_window.h"
#include "shell/share_window.h"
#include "shell/start_failure_box.h"

namespace qv {

void frmMain::BuildReachControls() {
    // Beside "Start minimized", right-aligned in the options frame.
    lblPort = new QLabel(QStringLiteral("Port:"), Frame3);
    lblPort->setObjectName(QStringLiteral("lblPort"));
    PlaceTwips(lblPort, 2040, 330, 435, 255);
    lblPort->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    txtPort = new QLineEdit(Frame3);
    txtPort->setObjectName(QStringLiteral("txtPort"));
    txtPort->setValidator(new QIntValidator(1, 65535, txtPort));
    txtPort->setMaxLength(5);
    PlaceTwips(txtPort, 2520, 315, 615, 285);
    lblPort->setBuddy(txtPort);
    cheAutostart = new QCheckBox(QStringLiteral("Start with the desktop session"), Frame3);
    cheAutostart->setObjectName(QStringLiteral("cheAutostart"));
    PlaceTwips(cheAutostart, 120, 970, 3015, 255);
}

void frmMain::ShowReachOptions() {
    const QSignalBlocker block_port(txtPort);
    txtPort->setText(QString::number(options_.Port));
    // The entry's presence is the state; the settings file does not hold it.
    const QSignalBlocker block_autostart(cheAutostart);
    cheAutostart->setChecked(AutostartEnabled());
}

void frmMain::txtPort_Change() {
    // Only a whole port counts; the next start takes it.
    bool number = false;
    const int port = txtPort->text().toInt(&number);
    if (number && port >= 1 && port <= 65535) options_.Port = port;
    // Off port 80 the next start answers with headers, which uploads need.
    ShowUploadChoice();
}

void frmMain::cheAutostart_Click() {
    const bool wanted = cheAutostart->isChecked();
    const std::error_code error = SetAutostart(wanted, OwnExecutable());
    if (!error) return;
    const QSignalBlocker block(cheAutostart);
    cheAutostart->setChecked(AutostartEnabled());
    const std::string path = AutostartEntryPath().value_or("the autostart folder");
    ShowMessageBox(
        "The autostart entry " + path + " could not be " + (wanted ? "written" : "removed") + ".",
        std::string(kProductName), error.message());
}

void frmMain::UsePort(int port) {
    options_.Port = port;
    ShowReachOptions();
    StartAndSwap();
}

void frmMain::AllowPrivilegedPorts(int port) {
    const std::optional<std::string> setcap = FindSetcap(
        seams_.setcap_directories.empty() ? kSetcapDirectories : seams_.setcap_directories);
    if (!setcap) {
        // Asking for the right would only end in a command that cannot run.
        ShowMessageBox("Port " + std::to_string(port) +
                       " was not allowed: setcap is missing. It comes with the package "
                       "libcap2-bin. Nothing was changed.");
        return;
    }
    const std::vector<std::string> command = AllowPortsCommand(*setcap, OwnExecutable());
    const int status = seams_.run_command ? seams_.run_command(command) : RunCommand(command);
    if (status != 0) {
        ShowMessageBox("Port " + std::to_string(port) +
                       " was not allowed: pkexec was refused or failed (status " +
                       std::to_string(status) + "). Nothing was changed.");
        return;
    }
    // The capability counts from the next start of the executable; this one ends with its
    // settings saved.
    restart_requested_ = true;
    Form_Unload();
}

void frmMain::ChooseAddress(const std::string& address) {
    options_.Address = address;
    server_->AddressChosen();
}

void frmMain::mnuShareAddress_Click() {
    if (share_ == nullptr) {
        ShareSource source{
            .running = [this] { return server_->sckWS().Listening(); },
            .listening_port = [this] { return server_->state().ServerPort; },
            .start_port = [this] { return options_.Port; },
            .chosen_address = [this] { return options_.Address; },
            .choose_address = [this](const std::string& address) { ChooseAddress(address); },
        };
        share_ = new ShareWindow(
            *this, std::move(source),
            seams_.share_interfaces ? seams_.share_interfaces : SystemNamedInterfaces);
    }
    ShowActive(share_);
}

}  // namespace qv
