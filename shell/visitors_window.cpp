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
#include <utility>

#include "shell/design.h"
#include "shell/message_box.h"
#include "support/files.h"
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

frmVisitors::frmVisitors(const std::string& application_directory, QWidget* parent,
                         VisitorsSeams seams)
    : QWidget(parent, Qt::Window), seams_(std::move(seams)) {
    setObjectName(QStringLiteral("frmVisitors"));
    setWindowTitle(QStringLiteral("Visitors"));
    if (parent != nullptr) setWindowIcon(parent->windowIcon());
    setFont(DesignFont("Verdana", 8.25));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kLightGrey);
    setPalette(palette);
    setAutoFillBackground(true);

    const std::string directory =
        WithTrailingBackslash(application_directory).value_or(application_directory + "/");
    log_ =
        std::make_unique<LogFollower>(directory + std::string(kAccessLogFileName), SharedRules());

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
    QPalette button_palette = cmdExportCsv->palette();
    button_palette.setColor(QPalette::Button, kLightGrey);
    cmdExportCsv->setPalette(button_palette);
    cmdExportCsv->setMinimumHeight(Px(375));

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
    follow_ = new QTimer(this);
    follow_->setInterval(kFollowMilliseconds);
    connect(follow_, &QTimer::timeout, this, [this] { Refresh(); });
    follow_->start();
    Refresh();
}

frmVisitors::~frmVisitors() = default;

VisitReport frmVisitors::Report() const {
    return MakeReport(log_->tally(), ReportLimits{kChartDays, kTopRows,
                                                  seams_.today ? seams_.today() : LocalToday()});
}

void frmVisitors::Refresh() {
    status_ = log_->ReadNew();
    const TallyRow total = log_->tally().total();
    const uint64_t lines = total.requests + log_->tally().skipped();
    if (lines == shown_lines_ && status_ == shown_status_) return;
    shown_lines_ = lines;
    shown_status_ = status_;
    Show(Report());
}

void frmVisitors::Show(const VisitReport& report) {
    QString note;
    if (status_ == LogFollower::Status::kUnreadable) {
        note = QStringLiteral("The access log cannot be read.");
    } else if (report.total.requests == 0 && report.skipped == 0) {
        note = QStringLiteral("No visits to show: logging is off or nothing was logged yet.");
    }
    lblNote->setText(note);
    lblNote->setVisible(!note.isEmpty());

    // Every one of the last days has its point, a day without requests at zero.
    const CivilDay today = seams_.today ? seams_.today() : LocalToday();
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
    lblSummary->setText(
        QStringLiteral("Requests: %1 from %2 addresses; robots: %3 (%4%); undated: %5; "
                       "skipped lines: %6")
            .arg(report.total.requests)
            .arg(report.total.addresses)
            .arg(report.robots.requests)
            .arg(share, 0, 'f', 1)
            .arg(report.undated.requests)
            .arg(report.skipped));
}

bool frmVisitors::ExportCsv(const QString& path) {
    const std::string csv = ReportCsv(Report());
    QFile file(path);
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
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace qv
