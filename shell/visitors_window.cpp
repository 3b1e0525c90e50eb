// The "Visitors" window.
#include "shell/visitors_window.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "shell/design.h"
#include "shell/message_box.h"
#include "shell/owned_window.h"
#include "support/files.h"
#include "support/log_time.h"
#include "support/store_file.h"

namespace qv {
namespace {

// The Julian day of 1970-01-01, where the log's days are counted from.
constexpr qint64 kJulianDayOfEpoch = 2440588;

// Local midnight of a day, since the chart's axis shows its dates in local time.
QDateTime DayStart(CivilDay day) {
    return QDateTime(QDate::fromJulianDay(kJulianDayOfEpoch + day), QTime(0, 0));
}

// The shared rules are read once per run, however often the window opens.
const AgentRules& SharedRules() {
    // The static is initialised once even when two threads arrive together; the later one waits.
    // If loading gives nothing, rules with empty lists stand in, under which each agent is classed
    // as "Other" and none as a robot.
    static const AgentRules rules = AgentRules::Load().value_or(AgentRules());
    return rules;
}

QTableWidget* MakeTable(QWidget* parent, const char* name, const QString& heading) {
    auto* table = new QTableWidget(0, 3, parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setHorizontalHeaderLabels(
        {heading, QStringLiteral("Requests"), QStringLiteral("Addresses")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Keys stay on one line and whole: a long page or browser widens its column, and the table
    // scrolls sideways rather than cut or wrap it.
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideNone);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(false);
    table->setMinimumSize(Px(3000), Px(2400));
    return table;
}

// Makes the table show exactly `rows`: the new row count drops surplus rows, and `setItem` takes
// ownership of the new item and deletes the one the cell held, so a repeated call has nothing to
// clear first.
void Fill(QTableWidget* table, const std::vector<KeyedRow>& rows) {
    table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const KeyedRow& row = rows[static_cast<std::size_t>(i)];
        auto* key = new QTableWidgetItem(QString::fromStdString(row.key));
        key->setToolTip(key->text());
        table->setItem(i, 0, key);
        for (const auto& [column, count] :
             {std::pair{1, row.counts.requests}, std::pair{2, row.counts.addresses}}) {
            auto* item = new QTableWidgetItem(QString::number(count));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(i, column, item);
        }
    }
}

}  // namespace

// Reads the log on a thread of its own, one reading per request, and hands each reading over
// through `hand_over` on that thread. Destroying it stops a reading between two blocks of the
// log and joins the thread.
class VisitorsReader {
  public:
    using HandOver = std::function<void(LogFollower::Status status, CivilDay today,
                                        std::shared_ptr<const VisitReport> report)>;

    // Reads dates of `locale` (an ICU name), named here so that the thread reads no environment.
    VisitorsReader(std::string path, std::string locale, HandOver hand_over)
        : path_(std::move(path)),
          locale_(std::move(locale)),
          hand_over_(std::move(hand_over)),
          thread_([this] { Run(); }) {}
    VisitorsReader(const VisitorsReader&) = delete;
    VisitorsReader& operator=(const VisitorsReader&) = delete;
    ~VisitorsReader() {
        {
            // The lock is needed though the flag is atomic: set between the wait's check and its
            // sleep, the flag would go unseen and the notification be lost, and the join below
            // would hang.
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        // A std::thread destroyed while joinable ends the program, and the thread uses the other
        // members until it returns.
        thread_.join();
    }

    // Asks for one more reading, reported as of `today`.
    void Ask(CivilDay today) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // There is one slot, not a queue: a second call before the thread takes the first
            // replaces its day, and one reading answers both.
            asked_ = today;
        }
        wake_.notify_one();
    }

  private:
    // Serves requests until told to stop. The mutex is held only to take a request, so `Ask` does
    // not hold up the window while the log is being read.
    void Run() {
        // The rules are loaded here too, so that their first loading holds up no one either.
        LogFollower log(path_, SharedRules(), locale_);
        log.StopWhen(stop_);
        // What was handed over last, so an unchanged log costs no report and no redraw.
        uint64_t shown_lines = UINT64_MAX;
        // This need not differ from the first status read: UINT64_MAX matches no real line count,
        // so the first reading brings a report either way.
        LogFollower::Status shown_status = LogFollower::Status::kRead;
        for (;;) {
            CivilDay today = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The condition is tested before sleeping and after each wake-up, so a request
                // made before the thread got here is not missed and a spurious wake-up starts no
                // reading.
                wake_.wait(lock, [this] { return stop_ || asked_.has_value(); });
                if (stop_) return;
                today = *asked_;
                // Emptied under the lock before the reading starts, so a request that arrives
                // during it fills the slot again and gets a reading of its own.
                asked_.reset();
            }
            const LogFollower::Status status = log.ReadNew();
            if (stop_) return;
            // Requests and skipped lines together mark whether the log has moved on: after 120 and
            // 3, one more request makes 124 and calls for a new report, while 123 again with the
            // same status leaves the pointer null.
            const uint64_t lines = log.tally().total().requests + log.tally().skipped();
            std::shared_ptr<const VisitReport> report;
            if (lines != shown_lines || status != shown_status) {
                shown_lines = lines;
                shown_status = status;
                report = std::make_shared<const VisitReport>(MakeReport(
                    log.tally(),
                    ReportLimits{frmVisitors::kChartDays, frmVisitors::kTopRows, today}));
            }
            // Called even with a null report, because the window keeps `reading_` set until this
            // arrives and would ask for nothing more without it.
            hand_over_(status, today, std::move(report));
        }
    }

    const std::string path_;
    const std::string locale_;
    const HandOver hand_over_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<CivilDay> asked_;
    std::atomic<bool> stop_ = false;
    // Last, so that it starts once everything it uses is there.
    std::thread thread_;
};

frmVisitors::frmVisitors(const std::string& application_directory, QWidget* parent,
                         VisitorsSeams seams)
    : QWidget(parent, parent != nullptr ? kOwnedWindowType : Qt::Window), seams_(std::move(seams)) {
    SetUpOwnedWindow(this, QStringLiteral("frmVisitors"), QStringLiteral("Visitors"),
                     DesignFont("Verdana", 8.25));
    if (parent != nullptr) setWindowIcon(parent->windowIcon());

    lblNote = new QLabel(this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setWordWrap(true);

    requests_ = new QLineSeries(this);
    requests_->setName(QStringLiteral("Requests"));
    addresses_ = new QLineSeries(this);
    addresses_->setName(QStringLiteral("Addresses"));
    chart_ = new QChart();
    chart_->addSeries(requests_);
    chart_->addSeries(addresses_);
    chart_->setTitle(
        QStringLiteral("Requests and addresses per day, last %1 days").arg(kChartDays));
    chart_->setTitleFont(DesignFont("Verdana", 8.25, true));
    chart_->legend()->setFont(font());
    chart_->setBackgroundBrush(Qt::white);
    days_axis_ = new QDateTimeAxis(this);
    days_axis_->setFormat(QStringLiteral("yyyy-MM-dd"));
    days_axis_->setTickCount(6);
    days_axis_->setLabelsFont(font());
    counts_axis_ = new QValueAxis(this);
    counts_axis_->setLabelFormat(QStringLiteral("%d"));
    counts_axis_->setLabelsFont(font());
    chart_->addAxis(days_axis_, Qt::AlignBottom);
    chart_->addAxis(counts_axis_, Qt::AlignLeft);
    for (QLineSeries* series : {requests_, addresses_}) {
        series->attachAxis(days_axis_);
        series->attachAxis(counts_axis_);
    }
    chtDays = new QChartView(chart_, this);
    chtDays->setObjectName(QStringLiteral("chtDays"));
    chtDays->setRenderHint(QPainter::Antialiasing);
    chtDays->setMinimumSize(Px(11400), Px(4200));

    tblPages = MakeTable(this, "tblPages", QStringLiteral("Page"));
    tblLanguages = MakeTable(this, "tblLanguages", QStringLiteral("Language"));
    tblBrowsers = MakeTable(this, "tblBrowsers", QStringLiteral("Browser"));

    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->setWordWrap(true);

    cmdExportCsv = new QPushButton(QStringLiteral("Export CSV..."), this);
    cmdExportCsv->setObjectName(QStringLiteral("cmdExportCsv"));
    SetGreyButtons({cmdExportCsv});
    cmdExportCsv->setMinimumHeight(Px(375));
    // Nothing to export until the log has been read once.
    cmdExportCsv->setEnabled(false);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(Px(120), Px(120), Px(120), Px(120));
    grid->setSpacing(Px(120));
    grid->addWidget(lblNote, 0, 0, 1, 3);
    grid->addWidget(chtDays, 1, 0, 1, 3);
    grid->addWidget(tblPages, 2, 0);
    grid->addWidget(tblLanguages, 2, 1);
    grid->addWidget(tblBrowsers, 2, 2);
    grid->addWidget(lblSummary, 3, 0, 1, 2);
    grid->addWidget(cmdExportCsv, 3, 2, Qt::AlignRight);
    // Browsers and pages have the long keys; languages are two letters.
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 4);
    resize(Px(15600), Px(9600));

    connect(cmdExportCsv, &QPushButton::clicked, this, [this] { cmdExportCsv_Click(); });
    today_ = Today();
    Show();

    const std::string directory =
        WithTrailingBackslash(application_directory).value_or(application_directory + "/");
    // The reader's thread hands a reading over to the window's thread as a queued call, which
    // Qt drops, unrun, when the window is gone before it.
    reader_ = std::make_unique<VisitorsReader>(
        directory + std::string(kAccessLogFileName), UserTimeLocale(),
        [this](LogFollower::Status status, CivilDay today,
               std::shared_ptr<const VisitReport> report) {
            QMetaObject::invokeMethod(
                this,
                [this, status, today, report = std::move(report)] { Take(status, today, report); },
                Qt::QueuedConnection);
        });
    follow_ = MakeRefreshTimer(this, kFollowMilliseconds, [this] { Refresh(); });
    follow_->start();
    Refresh();
}

// The reader is stopped and joined before any of the widgets it reports to goes.
frmVisitors::~frmVisitors() { reader_.reset(); }

CivilDay frmVisitors::Today() const { return seams_.today ? seams_.today() : LocalToday(); }

// Keeps one reading under way at most. Calls made meanwhile collapse into one flag: if a reading
// lasts five seconds, the timer's ticks during it lead to one further reading, not five.
void frmVisitors::Refresh() {
    if (reading_) {
        read_again_ = true;
        return;
    }
    reading_ = true;
    reader_->Ask(Today());
}

void frmVisitors::Take(LogFollower::Status status, CivilDay today,
                       const std::shared_ptr<const VisitReport>& report) {
    reading_ = false;
    if (report != nullptr) {
        status_ = status;
        report_ = *report;
        today_ = today;
        read_ = true;
        cmdExportCsv->setEnabled(true);
        Show();
    }
    // Done after `reading_` is cleared; otherwise `Refresh` would only set the flag again and ask
    // for nothing.
    if (read_again_) {
        read_again_ = false;
        Refresh();
    }
}

void frmVisitors::Show() {
    const VisitReport& report = report_;
    QString note;
    if (!read_) {
        note = QStringLiteral("Reading the access log...");
    } else if (status_ == LogFollower::Status::kUnreadable) {
        note = QStringLiteral("The access log cannot be read.");
    } else if (report.total.requests == 0 && report.skipped == 0) {
        note = QStringLiteral("No visits to show: logging is off or nothing was logged yet.");
    }
    lblNote->setText(note);
    lblNote->setVisible(!note.isEmpty());

    // Every one of the last days has its point, a day without requests at zero.
    const CivilDay today = today_;
    QList<QPointF> requests;
    QList<QPointF> addresses;
    uint64_t highest = 0;
    std::size_t next = 0;
    for (CivilDay day = today - kChartDays + 1; day <= today; ++day) {
        const auto when = static_cast<double>(DayStart(day).toMSecsSinceEpoch());
        TallyRow counts;
        const std::string iso = IsoDate(day);
        while (next < report.days.size() && report.days[next].key < iso) ++next;
        if (next < report.days.size() && report.days[next].key == iso)
            counts = report.days[next].counts;
        requests.append(QPointF(when, static_cast<double>(counts.requests)));
        addresses.append(QPointF(when, static_cast<double>(counts.addresses)));
        highest = std::max(highest, counts.requests);
    }
    requests_->replace(requests);
    addresses_->replace(addresses);
    days_axis_->setRange(DayStart(today - kChartDays + 1), DayStart(today));
    counts_axis_->setRange(0, std::max<double>(5, static_cast<double>(highest) * 1.1));
    counts_axis_->applyNiceNumbers();

    Fill(tblPages, report.pages);
    Fill(tblLanguages, report.languages);
    Fill(tblBrowsers, report.browsers);
    const double share = report.total.requests == 0
                             ? 0.0
                             : 100.0 * static_cast<double>(report.robots.requests) /
                                   static_cast<double>(report.total.requests);
    lblSummary->setText(QStringLiteral("Requests: %1 from %2 %3; robots: %4 (%5%); undated: %6; "
                                       "skipped lines: %7")
                            .arg(report.total.requests)
                            .arg(report.total.addresses)
                            .arg(QString::fromLatin1(AddressesWord(report.total.addresses)))
                            .arg(report.robots.requests)
                            .arg(share, 0, 'f', 1)
                            .arg(report.undated.requests)
                            .arg(report.skipped));
}

bool frmVisitors::ExportCsv(const QString& path) {
    const std::string csv = ReportCsv(report_);
    QFile file(path);
    // The flush is part of the check because `write` may only have filled the file's buffer; a
    // full disk can show up as late as that.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) !=
            static_cast<qint64>(csv.size()) ||
        !file.flush()) {
        ShowMessageBox("The statistics could not be written to " + path.toStdString() + ".",
                       std::string(kProductName), file.errorString().toStdString());
        return false;
    }
    return true;
}

void frmVisitors::cmdExportCsv_Click() {
    const QString path = seams_.choose_export_file
                             ? seams_.choose_export_file(this)
                             : QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
                                                            QStringLiteral("visitors.csv"),
                                                            QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty()) ExportCsv(path);
}

void ShowVisitors(QWidget* owner, const std::string& application_directory) {
    auto* window =
        owner->findChild<frmVisitors*>(QStringLiteral("frmVisitors"), Qt::FindDirectChildrenOnly);
    if (window == nullptr) {
        window = new frmVisitors(application_directory, owner);
        // Closing the window ends following the log; the next opening reads it afresh.
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    ShowActive(window);
}

}  // namespace qv
