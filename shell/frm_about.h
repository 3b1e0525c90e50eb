// The About box `frmAbout`: the product name and version on its picture, an icon, and the maker's
// name as a mail link.
#pragma once

#include <QWidget>

class QCloseEvent;
class QLabel;
class QPushButton;

namespace qv {

class ClickLabel;
class frmMain;

// The maker's name and mail address, as the build was configured.
const char* MakerName();
const char* MakerMail();

class frmAbout : public QWidget {
    Q_OBJECT

  public:
    // Creates the box owned by `owner`.
    explicit frmAbout(frmMain& owner);

    // The load sequence: button style, centring, always-on-top, no Close.
    void Form_Load();

    // Shows `name` as the mail link, whole: on one line beside OK where it fits, else wrapped in
    // the room left of OK above its designed bottom edge, in a smaller font only where a line
    // still does not fit.
    void ShowMakerName(const QString& name);

    void Command1_Click();
    void Label3_Click();

    QLabel* Image1 = nullptr;
    QPushButton* Command1 = nullptr;
    ClickLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;

  protected:
    // The window manager's close request does not close the box: only OK (or Escape) does.
    void closeEvent(QCloseEvent* event) override;

  private:
    frmMain& owner_;
};

}  // namespace qv
