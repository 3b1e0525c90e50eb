// Writing test logs through the server's access log.
#include "tests/stats/written_log.h"

#include <gtest/gtest.h>

#include "server/access_log.h"
#include "support/store_registry.h"
#include "tests/shell/scoped_env.h"

namespace qv::test {

// Builds a minimal HTTP request for each entry and passes it to the server's AccessLog, so the
// tests read lines exactly as the server forms them. LC_ALL stays set for the whole call, and the
// log takes its time from a local variable instead of the system clock.
void WriteServerLog(const std::string& directory, const std::string& lc_all,
                    const std::vector<LoggedRequest>& requests, const std::string& zone) {
    const ScopedEnv locale("LC_ALL", lc_all);
    StoreRegistry stores;
    std::chrono::system_clock::time_point now;
    // The clock holds a reference to now, so setting now before each write dates that line.
    AccessLog log(stores, LogClock{[&now] { return now; }, "", zone});
    for (const LoggedRequest& request : requests) {
        now = request.when;
        const std::string text = "GET " + request.page +
                                 " HTTP/1.1\r\nUser-Agent: " + request.agent +
                                 "\r\nAccept-Language: " + request.language + "\r\n\r\n";
        ASSERT_TRUE(log.WriteAccessLog(directory, request.address, text, request.page));
    }
}

std::chrono::system_clock::time_point At(std::chrono::year_month_day day, int hour) {
    return std::chrono::sys_days{day} + std::chrono::hours{hour};
}

}  // namespace qv::test
