// The window "Share" > "Address and QR Code...": the links visitors can use, the selected one
// as a QR code, and the address `$ip` shows.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "host/share_addresses.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace qv {

class QrCodeView;

// What the share window shows of the server, and where the address chosen for `$ip` goes; every
// one of them is set.
struct ShareSource {
    // Whether the server listens now.
    std::function<bool()> running;
    // The port it listens on while it runs.
    std::function<int()> listening_port;
    // The port it starts on.
    std::function<int()> start_port;
    // The dotted IPv4 address `$ip` shows.
    std::function<std::string()> chosen_address;
    // Makes the dotted IPv4 `address` the one `$ip` shows from now on.
    std::function<void(const std::string& address)> choose_address;
};

class ShareWindow : public QWidget {
  public:
    // A window owned by `owner`, above it, showing the server of `source` at the interfaces that
    // `lister` finds; the machine's mDNS name is looked up once here.
    ShareWindow(QWidget& owner, ShareSource source,
                NamedInterfaceLister lister = SystemNamedInterfaces);

    // Lists the links anew (the server may have started, stopped or changed its port, an
    // interface may have come or gone), keeping the selected link where it is still listed.
    void Refresh();
    // The link selected now; empty when none.
    std::string SelectedLink() const;

    QLabel* lblState = nullptr;
    QListWidget* lstAddresses = nullptr;
    QrCodeView* qrCode = nullptr;
    QPushButton* cmdCopy = nullptr;
    QPushButton* cmdOpen = nullptr;
    QPushButton* cmdUseAddress = nullptr;
    QLabel* lblHint = nullptr;

    void cmdCopy_Click();
    void cmdOpen_Click();
    void cmdUseAddress_Click();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void ShowSelected();

    ShareSource source_;
    NamedInterfaceLister lister_;
    std::optional<std::string> mdns_host_;
    QTimer* refresh_ = nullptr;
};

}  // namespace qv
