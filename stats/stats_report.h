// The tables of a tally as a report: plain text for people, or one CSV document.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "stats/visit_tally.h"

namespace qv {

struct ReportLimits {
    // Days kept, the most recent up to `today`.
    int days = 30;
    // Rows kept in each of the other tables.
    std::size_t top = 20;
    CivilDay today = 0;
};

// The rows a report shows; keys are UTF-8.
struct VisitReport {
    std::vector<KeyedRow> days;
    std::vector<KeyedRow> pages;
    std::vector<KeyedRow> languages;
    std::vector<KeyedRow> browsers;
    uint64_t skipped = 0;
    TallyRow undated;
    TallyRow robots;
    TallyRow total;
};

// Today in the machine's time zone.
CivilDay LocalToday();

VisitReport MakeReport(const VisitTally& tally, const ReportLimits& limits);

// The CSV document: the header "table,key,requests,addresses", the rows of "day", "page",
// "language", "browser", then "summary" with "skipped", "undated" and "robots"; fields quoted as
// RFC 4180 asks, records ended by CR LF. A field that begins with "=", "+", "-", "@", TAB or CR,
// which a spreadsheet would take as a formula, gets an apostrophe before it (inside the quotes).
std::string ReportCsv(const VisitReport& report);

// How a summary names `count` addresses: "address" for one, "addresses" for any other count.
const char* AddressesWord(uint64_t count);

// The same tables as aligned text, their keys' control characters (C0, DEL and C1, which the
// undefined bytes of the code page become) written as "%XX".
std::string ReportText(const VisitReport& report);

}  // namespace qv
