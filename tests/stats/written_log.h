// Access logs for the statistics tests, written by the server's own log under a chosen locale.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qv::test {

// One request as the log receives it.
struct LoggedRequest {
    std::chrono::system_clock::time_point when;
    std::string address;
    std::string agent;
    std::string language;
    std::string page;
};

// Appends the lines of `requests` to "Log.log" in `directory` as the server logs them with LC_ALL
// set to `lc_all` ("de_DE.UTF-8") and the time zone `zone`; fails the test when a line is lost.
void WriteServerLog(const std::string& directory, const std::string& lc_all,
                    const std::vector<LoggedRequest>& requests, const std::string& zone = "UTC");

// The time at `hour` o'clock UTC of a day.
std::chrono::system_clock::time_point At(std::chrono::year_month_day day, int hour);

}  // namespace qv::test
