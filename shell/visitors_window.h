// The "Visitors" window: requests and addresses per day as a chart, and the top pages,
// languages and browsers of the access log, followed while the window is open.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "stats/agent_rules.h"
#include "stats/log_follower.h"
#include "stats/stats_report.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class QChart;
class QChartView;
class QLineSeries;
class QDateTimeAxis;
class QValueAxis;

namespace qv {

// Seams of the window for tests: today, and where "Export CSV..." writes.
struct VisitorsSeams {
    // Today; the machine's when empty.
    std::function<CivilDay()> today;
    // The file chosen to export to, empty when the choice is cancelled; a file dialog when empty.
    std::function<QString(QWidget* parent)> choose_export_file;
};

class frmVisitors : public QWidget {
    Q_OBJECT

  public:
    // Follows "Log.log" of `application_directory`; a window of its own when `parent` is empty.
    frmVisitors(const std::string& application_directory, QWidget* parent = nullptr,
                VisitorsSeams seams = {});
    ~frmVisitors() override;

    // Reads what was appended to the log and shows the tables again when anything changed.
    void Refresh();
    // Writes the CSV of the shown log to `path`; false (and a message) when it cannot.
    bool ExportCsv(const QString& path);
    void cmdExportCsv_Click();

    // The days the chart shows and the rows kept per table.
    static constexpr int kChartDays = 30;
    static constexpr int kTopRows = 20;
    // How often the log is read again while the window is open.
    static constexpr int kFollowMilliseconds = 1000;

    QLabel* lblNote = nullptr;
    QChartView* chtDays = nullptr;
    QTableWidget* tblPages = nullptr;
    QTableWidget* tblLanguages = nullptr;
    QTableWidget* tblBrowsers = nullptr;
    QLabel* lblSummary = nullptr;
    QPushButton* cmdExportCsv = nullptr;

  private:
    VisitReport Report() const;
    void Show(const VisitReport& report);

    VisitorsSeams seams_;
    std::unique_ptr<LogFollower> log_;
    LogFollower::Status status_ = LogFollower::Status::kMissing;
    // What the tables show, so an unchanged log costs no redraw.
    uint64_t shown_lines_ = UINT64_MAX;
    LogFollower::Status shown_status_ = LogFollower::Status::kRead;
    QTimer* follow_ = nullptr;
    QChart* chart_ = nullptr;
    QLineSeries* requests_ = nullptr;
    QLineSeries* addresses_ = nullptr;
    QDateTimeAxis* days_axis_ = nullptr;
    QValueAxis* counts_axis_ = nullptr;
};

// Shows the Visitors window of `owner`, made on first use, for the log of
// `application_directory`.
void ShowVisitors(QWidget* owner, const std::string& application_directory);

}  // namespace qv
