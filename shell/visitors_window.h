// The "Visitors" window: requests and addresses per day as a chart, and the top pages,
// languages and browsers of the access log, followed while the window is open and read on a
// thread of the window's own.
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

class VisitorsReader;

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
    // Follows "Log.log" of `application_directory`; a window owned by `parent`, above it, or one of
    // its own when `parent` is empty.
    frmVisitors(const std::string& application_directory, QWidget* parent = nullptr,
                VisitorsSeams seams = {});
    ~frmVisitors() override;

    // Asks for what was appended to the log; the tables show it, when anything changed, once the
    // reading comes back, while the window goes on meanwhile.
    void Refresh();
    // A reading asked for has not come back yet.
    bool Reading() const { return reading_; }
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
    CivilDay Today() const;
    // Takes a reading back from the reader, on the window's thread.
    void Take(LogFollower::Status status, CivilDay today,
              const std::shared_ptr<const VisitReport>& report);
    void Show();

    VisitorsSeams seams_;
    std::unique_ptr<VisitorsReader> reader_;
    // What the window shows and exports: the last report read, as of `today_`.
    VisitReport report_;
    CivilDay today_ = 0;
    LogFollower::Status status_ = LogFollower::Status::kMissing;
    bool read_ = false;
    bool reading_ = false;
    // A refresh asked for while a reading runs, done when it comes back.
    bool read_again_ = false;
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
