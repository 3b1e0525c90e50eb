// The share window.
#include "shell/share_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "shell/design.h"
#include "shell/open_document.h"
#include "shell/owned_window.h"
#include "shell/qr_code_view.h"

namespace qv {
namespace {

// Lists the links under which visitors can reach the running server and shows the selected one as
// a QR code, with buttons to copy it, open it or choose its address. `Refresh` asks the source for
// the server's state, rebuilds the list from the network interfaces and ends in `ShowSelected`,
// which sets the QR code and the buttons from the current row. Each row carries its link and IPv4
// address as item data, so the button handlers never parse the caption. A timer repeats `Refresh`
// while the window is shown.
constexpr int kLinkRole = Qt::UserRole;
// Empty for a link without an IPv4 address; `cmdUseAddress` is then disabled.
constexpr int kAddress4Role = Qt::UserRole + 1;
// A newly plugged cable or a started server shows within this time.
constexpr int kRefreshMs = 2000;

}  // namespace

// The host name is asked for once, here, and reused by each refresh. All widgets must exist before
// the closing `Refresh`, which fills them.
ShareWindow::ShareWindow(QWidget& owner, ShareSource source, NamedInterfaceLister lister)
    : QWidget(&owner, kOwnedWindowType),
      source_(std::move(source)),
      lister_(std::move(lister)),
      mdns_host_(MdnsHostName()) {
    SetUpOwnedWindow(this, QStringLiteral("frmShare"), QStringLiteral("Address and QR Code"),
                     DesignFont("MS Sans Serif", 8.25));

    lblState = new QLabel(this);
    lblState->setObjectName(QStringLiteral("lblState"));
    lblState->setWordWrap(true);
    lstAddresses = new QListWidget(this);
    lstAddresses->setObjectName(QStringLiteral("lstAddresses"));
    lstAddresses->setMinimumWidth(300);
    lstAddresses->setMaximumHeight(110);
    qrCode = new QrCodeView(this);
    qrCode->setObjectName(QStringLiteral("qrCode"));
    cmdCopy = new QPushButton(QStringLiteral("Copy"), this);
    cmdCopy->setObjectName(QStringLiteral("cmdCopy"));
    cmdOpen = new QPushButton(QStringLiteral("Open in Browser"), this);
    cmdOpen->setObjectName(QStringLiteral("cmdOpen"));
    cmdUseAddress = new QPushButton(QStringLiteral("Use this address for $ip"), this);
    cmdUseAddress->setObjectName(QStringLiteral("cmdUseAddress"));
    lblHint = new QLabel(this);
    lblHint->setObjectName(QStringLiteral("lblHint"));
    lblHint->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdCopy);
    buttons->addWidget(cmdOpen);
    buttons->addWidget(cmdUseAddress);
    auto* column = new QVBoxLayout(this);
    column->addWidget(lblState);
    column->addWidget(lstAddresses);
    column->addWidget(qrCode, 0, Qt::AlignHCenter);
    column->addLayout(buttons);
    column->addWidget(lblHint);
    // The window follows its layout's size hint, so it shrinks when the list or the QR code is
    // hidden.
    column->setSizeConstraint(QLayout::SetFixedSize);
    SetGreyButtons({cmdCopy, cmdOpen, cmdUseAddress});

    refresh_ = MakeRefreshTimer(this, kRefreshMs, [this] { Refresh(); });
    // Serves selections made by the user; `Refresh` blocks this signal and calls `ShowSelected`
    // itself.
    connect(lstAddresses, &QListWidget::currentRowChanged, this, [this] { ShowSelected(); });
    connect(cmdCopy, &QPushButton::clicked, this, [this] { cmdCopy_Click(); });
    connect(cmdOpen, &QPushButton::clicked, this, [this] { cmdOpen_Click(); });
    connect(cmdUseAddress, &QPushButton::clicked, this, [this] { cmdUseAddress_Click(); });
    Refresh();
}

void ShareWindow::Refresh() {
    const bool running = source_.running();
    const int port = source_.listening_port();
    std::vector<ShareAddress> links;
    std::vector<NamedInterface> entries;
    // Element 0 listens on IPv4 only: an IPv6 link would lead a visitor nowhere.
    constexpr bool kListensOnIpv6 = false;
    // A stopped server, an unset lister and a failed listing all leave `links` empty.
    if (running && lister_ && lister_(entries)) {
        links = ShareAddresses(entries, port, mdns_host_, kListensOnIpv6);
    }

    // Must be read before `clear`, which deletes the item that holds the link.
    const std::string selected = SelectedLink();
    const std::string chosen = source_.chosen_address();
    // Otherwise clearing and refilling would run `ShowSelected` on a half-built list.
    lstAddresses->blockSignals(true);
    lstAddresses->clear();
    int keep = -1;
    int for_ip = -1;
    for (const ShareAddress& link : links) {
        QString caption = QString::fromStdString(link.link);
        QStringList notes;
        if (!link.interface_name.empty()) notes.append(QString::fromStdString(link.interface_name));
        // Without the test for empty, a link with no IPv4 address would match an empty `chosen`
        // and be marked too.
        if (!link.address4.empty() && link.address4 == chosen) notes.append(QStringLiteral("$ip"));
        if (!notes.isEmpty())
            caption += QStringLiteral("  (") + notes.join(QStringLiteral(", ")) + ")";
        // Constructing the item with the list as parent appends it, so its row is the new count
        // less one: the third item gets row 2.
        auto* item = new QListWidgetItem(caption, lstAddresses);
        item->setData(kLinkRole, QString::fromStdString(link.link));
        item->setData(kAddress4Role, QString::fromStdString(link.address4));
        const int row = lstAddresses->count() - 1;
        if (link.link == selected) keep = row;
        if (!link.address4.empty() && link.address4 == chosen) for_ip = row;
    }
    // The link kept from before, else the address `$ip` shows, else the first.
    const int current = keep >= 0 ? keep : (for_ip >= 0 ? for_ip : (links.empty() ? -1 : 0));
    // With `keep` -1 and `for_ip` 2, row 2 becomes current; -1, for an empty list, leaves no
    // current item.
    lstAddresses->setCurrentRow(current);
    lstAddresses->blockSignals(false);

    // While the server is stopped, the hint names the port it would start on.
    const QString port_text = QString::number(running ? port : source_.start_port());
    if (!running) {
        lblState->setText(QStringLiteral("The server is stopped. Start it to share its address."));
    } else if (links.empty()) {
        lblState->setText(
            QStringLiteral("The server runs, but this computer has no network "
                           "address that visitors could use."));
    } else {
        lblState->setText(QStringLiteral("Visitors can open the server at these addresses:"));
    }
    lblHint->setText(QStringLiteral("If a phone cannot open the link, check that it is on the "
                                    "same network as this computer; a firewall may block port ") +
                     port_text + QStringLiteral("."));
    lstAddresses->setVisible(running);
    // Needed even when the same row stays current, since the signal was blocked and the server may
    // have started or stopped.
    ShowSelected();
}

// Gives an empty string when no row is current, which callers take as no link.
std::string ShareWindow::SelectedLink() const {
    const QListWidgetItem* item = lstAddresses->currentItem();
    return item != nullptr ? item->data(kLinkRole).toString().toStdString() : std::string();
}

// Asks for the running state afresh, because the rows may date from the last refresh: once the
// server has stopped, a row still listed gives no QR code and no enabled button.
void ShareWindow::ShowSelected() {
    const QListWidgetItem* item = lstAddresses->currentItem();
    const bool running = source_.running();
    const QString link = item != nullptr && running ? item->data(kLinkRole).toString() : QString();
    qrCode->SetText(link);
    qrCode->setVisible(!link.isEmpty());
    cmdCopy->setEnabled(!link.isEmpty());
    cmdOpen->setEnabled(!link.isEmpty());
    cmdUseAddress->setEnabled(item != nullptr && running &&
                              !item->data(kAddress4Role).toString().isEmpty());
}

void ShareWindow::cmdCopy_Click() {
    const std::string link = SelectedLink();
    // With no link, the clipboard keeps what it held.
    if (!link.empty()) QGuiApplication::clipboard()->setText(QString::fromStdString(link));
}

void ShareWindow::cmdOpen_Click() {
    const std::string link = SelectedLink();
    if (!link.empty()) OpenDocument(link);
}

void ShareWindow::cmdUseAddress_Click() {
    const QListWidgetItem* item = lstAddresses->currentItem();
    if (item == nullptr) return;
    // Copied out of the item, which the `Refresh` below deletes.
    const std::string address = item->data(kAddress4Role).toString().toStdString();
    if (address.empty()) return;
    source_.choose_address(address);
    // Moves the `$ip` note at once instead of at the next tick; the selection stays, as the link
    // is still found in the rebuilt list.
    Refresh();
}

void ShareWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer first fires a full interval after its start, so without this the window would open
    // with old contents.
    Refresh();
    refresh_->start();
}

void ShareWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden window needs no polling of the interfaces; `showEvent` catches up.
    refresh_->stop();
}

}  // namespace qv
