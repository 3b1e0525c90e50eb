// The guestbook window.
#include "shell/frm_guestbook.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <vector>

#include "objects/guestbook_store.h"
#include "server/block_list.h"
#include "server/net/event_loop.h"
#include "server/server_display.h"
#include "shell/design.h"
#include "shell/message_box.h"
#include "shell/owned_window.h"
#include "shell/platform.h"
#include "support/cp1252.h"
#include "support/files.h"
#include "support/store_file.h"
#include "support/store_registry.h"

namespace qv {
namespace {

// The raw entry or rule an item stands for.
constexpr int kRawRole = Qt::UserRole;
constexpr int kLineRole = Qt::UserRole + 1;
// New entries show up while the window is open without the owner asking.
constexpr int kRefreshMs = 2000;
// A deleted entry cannot be brought back, so the owner is asked first.
constexpr const char* kDeleteQuestion = "Delete this entry?";

QString FromCp1252(std::string_view text) { return QString::fromStdString(Cp1252ToUtf8(text)); }

// Fits a widget whose constructor takes its text and then its parent. The parent owns the result,
// so callers never delete it.
template <typename Made>
Made* MakeNamed(QWidget* parent, const char* name, const char* caption) {
    auto* made = new Made(QString::fromLatin1(caption), parent);
    made->setObjectName(QString::fromLatin1(name));
    return made;
}

// Long entries wrap and are shown whole instead of being cut with dots. Rows therefore differ in
// height, which is why uniform sizes stay off.
QListWidget* MakeList(QWidget* parent, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setUniformItemSizes(false);
    return list;
}

QWidget* MakePage(QTabWidget* tabs, const char* name, const char* caption) {
    auto* page = new QWidget(tabs);
    page->setObjectName(QString::fromLatin1(name));
    tabs->addTab(page, QString::fromLatin1(caption));
    return page;
}

// Fills `list` with `items` (the raw text, its shown text and a line number) unless it shows them
// already, keeping the selected item selected.
struct Item {
    std::string raw;
    QString shown;
    int line = 0;
};

// Refresh calls this at every timer tick, so an unchanged list must be left alone. Example: the
// list shows B, A with A selected and C arrives, so `items` is C, B, A; the counts 2 and 3 differ,
// the list is rebuilt and A is selected again in row 2.
void Fill(QListWidget* list, const std::vector<Item>& items) {
    bool same = list->count() == static_cast<int>(items.size());
    for (int i = 0; same && i < list->count(); ++i) {
        same = list->item(i)->data(kRawRole).toByteArray().toStdString() ==
                   items[static_cast<std::size_t>(i)].raw &&
               list->item(i)->data(kLineRole).toInt() == items[static_cast<std::size_t>(i)].line &&
               list->item(i)->text() == items[static_cast<std::size_t>(i)].shown;
    }
    // Returning here keeps the scroll position, which a rebuild would lose every two seconds.
    if (same) return;
    // Copied before `clear()`, which deletes the items. If the selected entry is gone from
    // `items`, nothing below selects another in its place.
    const QByteArray selected = list->currentItem() != nullptr
                                    ? list->currentItem()->data(kRawRole).toByteArray()
                                    : QByteArray();
    list->clear();
    for (const Item& item : items) {
        // A list item's text is never read as markup, whatever the entry holds.
        auto* row = new QListWidgetItem(item.shown, list);
        // Kept as bytes, not as text, so that the store functions later get exactly what was read.
        row->setData(kRawRole, QByteArray::fromStdString(item.raw));
        // Must be set before `setCurrentItem`: in the rules list that call raises
        // `currentRowChanged`, and ShowRuleNote then reads this number from the row.
        row->setData(kLineRole, item.line);
        if (!selected.isEmpty() && row->data(kRawRole).toByteArray() == selected) {
            list->setCurrentItem(row);
        }
    }
}

// Returns a copy, so it outlives a rebuild of the list. An empty result means no selection, and
// the approve and delete handlers then do nothing.
std::string SelectedRaw(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    return item != nullptr ? item->data(kRawRole).toByteArray().toStdString() : std::string();
}

}  // namespace

frmGuestbook::frmGuestbook(QWidget& owner, GuestbookParts parts)
    : QWidget(&owner, kOwnedWindowType | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      parts_(std::move(parts)) {
    SetUpOwnedWindow(this, QStringLiteral("frmGuestbook"), QStringLiteral("Guestbook"),
                     DesignFont("Verdana", 8.25), [this] { cmdClose_Click(); });
    setWindowIcon(owner.windowIcon());
    setFixedSize(Px(6600), Px(5160));

    tabGuestbook = new QTabWidget(this);
    tabGuestbook->setObjectName(QStringLiteral("tabGuestbook"));
    tabGuestbook->setFont(DesignFont("MS Sans Serif", 8.25));
    PlaceTwips(tabGuestbook, 120, 120, 6360, 4320);
    // The pages lie on the tab widget's own pane, in the theme's colours.
    KeepThemeText(tabGuestbook);

    QWidget* held = MakePage(tabGuestbook, "pageHeld", "Held for approval");
    lstHeld = MakeList(held, "lstHeld");
    PlaceTwips(lstHeld, 120, 120, 4800, 3600);
    cmdApprove = MakeNamed<QPushButton>(held, "cmdApprove", "Approve");
    PlaceTwips(cmdApprove, 5040, 120, 1095, 375);
    cmdDeleteHeld = MakeNamed<QPushButton>(held, "cmdDeleteHeld", "Delete");
    PlaceTwips(cmdDeleteHeld, 5040, 600, 1095, 375);

    QWidget* published = MakePage(tabGuestbook, "pagePublished", "Published");
    lstPublished = MakeList(published, "lstPublished");
    PlaceTwips(lstPublished, 120, 120, 4800, 3600);
    cmdDeletePublished = MakeNamed<QPushButton>(published, "cmdDeletePublished", "Delete");
    PlaceTwips(cmdDeletePublished, 5040, 120, 1095, 375);

    QWidget* security = MakePage(tabGuestbook, "pageSecurity", "Security");
    lstRules = MakeList(security, "lstRules");
    PlaceTwips(lstRules, 120, 120, 4800, 2400);
    cmdRemoveRule = MakeNamed<QPushButton>(security, "cmdRemoveRule", "Remove");
    PlaceTwips(cmdRemoveRule, 5040, 120, 1095, 375);
    lblRuleNote = MakeNamed<QLabel>(security, "lblRuleNote", "");
    lblRuleNote->setWordWrap(true);
    lblRuleNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceTwips(lblRuleNote, 120, 2580, 4800, 600);
    txtRule = new QLineEdit(security);
    txtRule->setObjectName(QStringLiteral("txtRule"));
    txtRule->setPlaceholderText(QStringLiteral("10.0.0.0/8"));
    PlaceTwips(txtRule, 120, 3300, 4800, 345);
    cmdAddRule = MakeNamed<QPushButton>(security, "cmdAddRule", "Add");
    PlaceTwips(cmdAddRule, 5040, 3285, 1095, 375);

    lblNote = MakeNamed<QLabel>(this, "lblNote", "");
    lblNote->setWordWrap(true);
    PlaceTwips(lblNote, 120, 4560, 4920, 480);
    cmdClose = MakeNamed<QPushButton>(this, "cmdClose", "Close");
    PlaceTwips(cmdClose, 5265, 4620, 1215, 375);

    SetGreyButtons(
        {cmdApprove, cmdDeleteHeld, cmdDeletePublished, cmdRemoveRule, cmdAddRule, cmdClose});

    connect(cmdApprove, &QPushButton::clicked, this, [this] { cmdApprove_Click(); });
    connect(cmdDeleteHeld, &QPushButton::clicked, this, [this] { cmdDeleteHeld_Click(); });
    connect(cmdDeletePublished, &QPushButton::clicked, this,
            [this] { cmdDeletePublished_Click(); });
    connect(cmdAddRule, &QPushButton::clicked, this, [this] { cmdAddRule_Click(); });
    connect(txtRule, &QLineEdit::returnPressed, this, [this] { cmdAddRule_Click(); });
    connect(cmdRemoveRule, &QPushButton::clicked, this, [this] { cmdRemoveRule_Click(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });
    connect(lstRules, &QListWidget::currentRowChanged, this, [this] { ShowRuleNote(); });

    refresh_ = MakeRefreshTimer(this, kRefreshMs, [this] {
        if (isVisible()) Refresh();
    });
}

void frmGuestbook::Form_Load() {
    // `findChildren` searches the whole tree, so the buttons on the tab pages are reached too.
    for (QPushButton* button : findChildren<QPushButton*>()) SetPlainButtonStyle(button);
    CenterOnScreen(this);
    // The main window stays above ordinary windows; so does this one, or it would open behind it.
    SetAlwaysOnTop(this, true);
    // Fills the lists at once, as the timer's first tick comes a full interval later.
    Refresh();
    refresh_->start();
}

std::string frmGuestbook::StorePath(std::string_view name) const {
    const std::optional<std::string> directory =
        WithTrailingBackslash(parts_.application_directory);
    return directory ? *directory + std::string(name) : std::string();
}

// On a running timer the new interval starts counting from now; a stopped timer stays stopped.
void frmGuestbook::SetRefreshInterval(int milliseconds) { refresh_->setInterval(milliseconds); }

void frmGuestbook::Refresh() {
    StoreRegistry& stores = parts_.stores;
    const std::pair<QListWidget*, std::string_view> stores_shown[] = {
        {lstHeld, kHeldGuestbookFileName}, {lstPublished, kGuestbookFileName}};
    for (const auto& [list, name] : stores_shown) {
        const auto entries = ReadGuestbookEntries(stores, StorePath(name));
        if (!entries) {
            ShowOutcome(std::make_error_code(std::errc::io_error),
                        QStringLiteral("Reading %1").arg(QString::fromLatin1(name)));
            continue;
        }
        std::vector<Item> items;
        // Newest first: the stores grow at their end.
        for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
            items.push_back({*entry, FromCp1252(EntryAsText(*entry)), 0});
        }
        Fill(list, items);
    }
    BlockList& blocks = parts_.blocks;
    std::vector<Item> rules;
    for (const BlockRule& rule : blocks.Rules(parts_.loop.Now(), parts_.display)) {
        QString shown = FromCp1252(rule.text);
        if (rule.status == BlockRule::Status::kSkipped) shown += QStringLiteral("  (skipped)");
        if (rule.status == BlockRule::Status::kMalformed) shown += QStringLiteral("  (ignored)");
        rules.push_back({rule.text, shown, rule.line});
    }
    Fill(lstRules, rules);
    ShowRuleNote();
    cmdApprove->setEnabled(lstHeld->count() > 0);
    cmdDeleteHeld->setEnabled(lstHeld->count() > 0);
    cmdDeletePublished->setEnabled(lstPublished->count() > 0);
    cmdRemoveRule->setEnabled(lstRules->count() > 0);
}

void frmGuestbook::ShowRuleNote() {
    const int row = lstRules->currentRow();
    const std::vector<BlockRule>& rules = parts_.blocks.Rules(parts_.loop.Now(), parts_.display);
    QString note;
    for (const BlockRule& rule : rules) {
        if (row < 0 || lstRules->item(row)->data(kLineRole).toInt() != rule.line) continue;
        if (rule.status == BlockRule::Status::kSkipped) {
            note =
                QStringLiteral("Kept in the file but not applied: it %1, which is never blocked.")
                    .arg(FromCp1252(rule.reason));
        } else if (rule.status == BlockRule::Status::kMalformed) {
            note = QStringLiteral("Ignored: %1.").arg(FromCp1252(rule.reason));
        }
    }
    lblRuleNote->setText(note);
}

// `what` opens the sentence, as in "Deleting failed: ...". Success empties the label, which also
// removes an earlier failure.
void frmGuestbook::ShowOutcome(std::error_code error, const QString& what) {
    lblNote->setText(
        error ? QStringLiteral("%1 failed: %2").arg(what, QString::fromStdString(error.message()))
              : QString());
}

void frmGuestbook::cmdApprove_Click() {
    const std::string entry = SelectedRaw(lstHeld);
    if (entry.empty()) return;
    ShowOutcome(ApproveGuestbookEntry(parts_.stores, parts_.application_directory, entry),
                QStringLiteral("Approving"));
    Refresh();
}

void frmGuestbook::cmdDeleteHeld_Click() {
    const std::string entry = SelectedRaw(lstHeld);
    if (entry.empty() || !AskYesNo(kDeleteQuestion)) return;
    ShowOutcome(DeleteGuestbookEntry(parts_.stores, StorePath(kHeldGuestbookFileName), entry),
                QStringLiteral("Deleting"));
    Refresh();
}

void frmGuestbook::cmdDeletePublished_Click() {
    const std::string entry = SelectedRaw(lstPublished);
    if (entry.empty() || !AskYesNo(kDeleteQuestion)) return;
    ShowOutcome(DeleteGuestbookEntry(parts_.stores, StorePath(kGuestbookFileName), entry),
                QStringLiteral("Deleting"));
    Refresh();
}

void frmGuestbook::cmdAddRule_Click() {
    const std::string rule = Utf8ToCp1252(txtRule->text().toStdString());
    const std::error_code error = AddBlockRule(parts_.stores, parts_.blocks.Path(), rule);
    if (error == std::errc::invalid_argument) {
        lblNote->setText(QStringLiteral("Not an address or a range: %1").arg(txtRule->text()));
        return;
    }
    ShowOutcome(error, QStringLiteral("Adding the rule"));
    if (!error) txtRule->clear();
    Refresh();
}

void frmGuestbook::cmdRemoveRule_Click() {
    const QListWidgetItem* item = lstRules->currentItem();
    if (item == nullptr) return;
    ShowOutcome(RemoveBlockRule(parts_.stores, parts_.blocks.Path(), item->data(kLineRole).toInt(),
                                SelectedRaw(lstRules)),
                QStringLiteral("Removing the rule"));
    Refresh();
}

void frmGuestbook::cmdClose_Click() {
    refresh_->stop();
    hide();
    // Deletion waits for the event loop: this runs inside the `clicked` signal of `cmdClose`, a
    // child of this window, which must not be destroyed while its signal is still being delivered.
    deleteLater();
}

}  // namespace qv
