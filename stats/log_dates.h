// Reading the day back from the date the access log wrote in its owner's regional format.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

// A calendar day as days since 1970-01-01.
using CivilDay = int;

// The day as ISO "YYYY-MM-DD".
std::string IsoDate(CivilDay day);

class LogDateReader {
  public:
    // Reads dates of `locale` (an ICU name; the user's from UserTimeLocale() when empty).
    explicit LogDateReader(const std::string& locale = {});
    LogDateReader(const LogDateReader&) = delete;
    LogDateReader& operator=(const LogDateReader&) = delete;
    ~LogDateReader();

    // The day of a log line's date and time ("Friday, December 25, 2026 1:34:45 PM"), in the
    // locale's long date form or the numeric forms the log falls back to; nothing when no form
    // reads it. The day is the one written, whatever time zone the log was written in.
    std::optional<CivilDay> Read(std::string_view date_time);

  private:
    struct Formats;
    std::optional<CivilDay> Parse(std::string_view date_time, std::size_t& date_length);

    std::unique_ptr<Formats> formats_;
    // The date texts read so far, most recent first; a log holds few days, in order.
    struct Known {
        std::string date;
        CivilDay day;
    };
    std::vector<Known> known_;
    // Dates (the text before the time) that read as no date, so a log of another locale costs
    // one parse per day, not one per line.
    std::unordered_map<std::string, bool> unreadable_;
};

}  // namespace qv
