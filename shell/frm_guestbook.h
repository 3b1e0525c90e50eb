// The guestbook window `frmGuestbook`: the held entries to approve or delete, the published ones
// to delete, and the block list's rules.
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimer;

namespace qv {

class BlockList;
class EventLoop;
class ServerDisplay;
class StoreRegistry;

// What the guestbook window works on; every part outlives the window.
struct GuestbookParts {
    // The stores through which the guestbook's files are read and written.
    StoreRegistry& stores;
    // The block list whose rules the "Security" page shows and changes.
    BlockList& blocks;
    // The directory the guestbook's stores lie in.
    std::string application_directory;
    // The clock at which the block list's rules are looked at.
    const EventLoop& loop;
    // Where a reading of the block list reports its notices.
    ServerDisplay& display;
};

class frmGuestbook : public QWidget {
    Q_OBJECT

  public:
    // Creates the window owned by `owner`, above it, working on the stores and block list of
    // `parts`.
    frmGuestbook(QWidget& owner, GuestbookParts parts);

    // Centres the window and fills its lists.
    void Form_Load();
    // Reads the stores and the block list again; the selection stays on the same entries.
    void Refresh();
    // How often the open window reads the stores again by itself; two seconds unless set.
    void SetRefreshInterval(int milliseconds);

    void cmdApprove_Click();
    void cmdDeleteHeld_Click();
    void cmdDeletePublished_Click();
    void cmdAddRule_Click();
    void cmdRemoveRule_Click();
    void cmdClose_Click();

    QTabWidget* tabGuestbook = nullptr;
    QListWidget* lstHeld = nullptr;
    QPushButton* cmdApprove = nullptr;
    QPushButton* cmdDeleteHeld = nullptr;
    QListWidget* lstPublished = nullptr;
    QPushButton* cmdDeletePublished = nullptr;
    QListWidget* lstRules = nullptr;
    QLineEdit* txtRule = nullptr;
    QPushButton* cmdAddRule = nullptr;
    QPushButton* cmdRemoveRule = nullptr;
    QLabel* lblRuleNote = nullptr;
    QLabel* lblNote = nullptr;
    QPushButton* cmdClose = nullptr;

  private:
    // The store's path in the application directory.
    std::string StorePath(std::string_view name) const;
    // Shows the outcome of an action on a store: nothing when it succeeded.
    void ShowOutcome(std::error_code error, const QString& what);
    void ShowRuleNote();

    GuestbookParts parts_;
    QTimer* refresh_ = nullptr;
};

}  // namespace qv
