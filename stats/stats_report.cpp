// Rendering a tally's tables as text and as CSV.
#include "stats/stats_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "support/cp1252.h"
#include "support/text.h"

namespace qv {
namespace {

// Turns the counts of a tally into a report and renders that report as CSV or as aligned text.
// MakeReport copies the counts out of the tally, cuts the days to a window and converts the other
// keys from Windows-1252 to UTF-8. ReportCsv and ReportText then read only the finished report, so
// both can be called on the same one in any order. CSV fields are guarded against being read as
// formulas, while text keys get their control characters escaped.
std::vector<KeyedRow> InUtf8(std::vector<KeyedRow> rows) {
    for (KeyedRow& row : rows) row.key = Cp1252ToUtf8(row.key);
    return rows;
}

// The formula test looks only at the first character and is separate from quoting, so a field can
// need both: =a,b is written as "'=a,b".
void AppendCsvField(std::string& out, const std::string& field) {
    // A spreadsheet takes a cell that begins so as a formula; the apostrophe makes it text.
    const bool formula = !field.empty() &&
                         std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        if (formula) out.push_back('\'');
        out.append(field);
        return;
    }
    out.push_back('"');
    if (formula) out.push_back('\'');
    // A quote inside a quoted field is doubled, so a"b becomes "a""b".
    for (const char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// A key as a terminal may be given it: control characters, C1 ones included, written as "%XX",
// as the connection list shows a target. The keys are Windows-1252 text in UTF-8.
std::string Shown(const std::string& key) {
    // Escaping works on single bytes, so the key goes back to Windows-1252 first. In UTF-8 a C1
    // control takes two bytes, and the second has a value that also occurs inside ordinary
    // characters.
    return Cp1252ToUtf8(EscapeControlBytes(Utf8ToCp1252(key), ControlBytes::kAll1252));
}

// The table name goes out without quoting or escaping, so it must be a plain word.
void AppendCsvRows(std::string& out, const char* table, const std::vector<KeyedRow>& rows) {
    for (const KeyedRow& row : rows) {
        out.append(table).push_back(',');
        AppendCsvField(out, row.key);
        out.append(",")
            .append(std::to_string(row.counts.requests))
            .append(",")
            .append(std::to_string(row.counts.addresses))
            .append("\r\n");
    }
}

// A table of counts and keys. Dates, all of one width, lead their rows; the other keys, of any
// length, follow the counts, so the counts stay aligned.
void AppendTable(std::string& out, const std::string& title, const char* key_heading,
                 const std::vector<KeyedRow>& rows, bool key_first = false) {
    out.append(title).append("\n");
    char line[64];
    std::snprintf(line, sizeof line, "%10s %10s  ", "requests", "addresses");
    if (key_first) {
        // Pads the heading to the ten columns of a date such as 2024-01-31: "date" gets 6 spaces.
        // A heading longer than 10 would make the unsigned subtraction wrap.
        out.append(key_heading).append(10 - std::strlen(key_heading), ' ').append(line);
        // The two spaces that end the counts separate them from a key; with the key in front they
        // would only trail.
        out.resize(out.size() - 2);
        out.append("\n");
    } else {
        out.append(line).append(key_heading).append("\n");
    }
    for (const KeyedRow& row : rows) {
        // Two 64-bit counts of up to 20 digits, three spaces and the terminator need 44 bytes, so
        // the line always fits.
        std::snprintf(line, sizeof line, "%10llu %10llu  ",
                      static_cast<unsigned long long>(row.counts.requests),
                      static_cast<unsigned long long>(row.counts.addresses));
        if (key_first) {
            out.append(Shown(row.key)).append(line);
            out.resize(out.size() - 2);
            out.append("\n");
        } else {
            out.append(line).append(Shown(row.key)).append("\n");
        }
    }
    if (rows.empty()) out.append("  (none)\n");
    out.append("\n");
}

}  // namespace

CivilDay LocalToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    const std::chrono::year_month_day date{
        std::chrono::year{local.tm_year + 1900},
        std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
        std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
    // The local date is merely counted in days from 1970-01-01, with no further zone shift: 2
    // January 1970 gives 1.
    return static_cast<CivilDay>(std::chrono::sys_days{date}.time_since_epoch().count());
}

VisitReport MakeReport(const VisitTally& tally, const ReportLimits& limits) {
    VisitReport report;
    // The window includes both ends: with today 100 and 30 days it runs from 71 to 100. Zero or
    // negative days put its start after today, so no day is kept.
    const CivilDay first = limits.today - std::max(limits.days, 0) + 1;
    for (const auto& [day, counts] : tally.Days()) {
        if (day >= first && day <= limits.today) report.days.push_back({IsoDate(day), counts});
    }
    // Keys are converted exactly once, here; a second pass would garble every character outside
    // ASCII.
    report.pages = InUtf8(tally.Pages(limits.top));
    report.languages = InUtf8(tally.Languages(limits.top));
    report.browsers = InUtf8(tally.Browsers(limits.top));
    report.skipped = tally.skipped();
    report.undated = tally.undated();
    report.robots = tally.robots();
    // The totals cover the whole log, not just the days kept above.
    report.total = tally.total();
    return report;
}

std::string ReportCsv(const VisitReport& report) {
    std::string out = "table,key,requests,addresses\r\n";
    AppendCsvRows(out, "day", report.days);
    AppendCsvRows(out, "page", report.pages);
    AppendCsvRows(out, "language", report.languages);
    AppendCsvRows(out, "browser", report.browsers);
    // A skipped line yields no address, so its address column is 0.
    AppendCsvRows(
        out, "summary",
        {{"skipped", {report.skipped, 0}}, {"undated", report.undated}, {"robots", report.robots}});
    return out;
}

const char* AddressesWord(uint64_t count) { return count == 1 ? "address" : "addresses"; }

std::string ReportText(const VisitReport& report) {
    std::string out;
    AppendTable(out, "Days", "date", report.days, true);
    AppendTable(out, "Pages", "page", report.pages);
    AppendTable(out, "Languages", "language", report.languages);
    AppendTable(out, "Browsers", "browser", report.browsers);
    char line[160];
    // Without requests the share is set to 0, since 0/0 would print as not a number; 5 robot
    // requests of 200 give 2.5.
    const double share = report.total.requests == 0
                             ? 0.0
                             : 100.0 * static_cast<double>(report.robots.requests) /
                                   static_cast<double>(report.total.requests);
    std::snprintf(line, sizeof line,
                  "Requests: %llu from %llu %s; robots: %llu (%.1f%%); undated: %llu; "
                  "skipped lines: %llu\n",
                  static_cast<unsigned long long>(report.total.requests),
                  static_cast<unsigned long long>(report.total.addresses),
                  AddressesWord(report.total.addresses),
                  static_cast<unsigned long long>(report.robots.requests), share,
                  static_cast<unsigned long long>(report.undated.requests),
                  static_cast<unsigned long long>(report.skipped));
    out.append(line);
    return out;
}

}  // namespace qv
