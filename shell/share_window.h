// The window "Share" > "Address and QR Code...": the links visitors can use, the selected one
// as a QR code, and the address `$ip` shows.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "host/share_addresses.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace qv {

class frmMain;
class QrCodeView;

class ShareWindow : public QWidget {
  public:
    // A window owned by `main`, above it; the machine's mDNS name is looked up once here.
    explicit ShareWindow(frmMain& main, NamedInterfaceLister lister = SystemNamedInterfaces);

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

    frmMain& main_;
    NamedInterfaceLister lister_;
    std::optional<std::string> mdns_host_;
    QTimer* refresh_ = nullptr;
};

}  // namespace qv
