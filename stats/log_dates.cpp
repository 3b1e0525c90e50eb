// Parsing the log's dates through ICU, with a cache per date text.
#include "stats/log_dates.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "support/cp1252.h"
#include "support/log_time.h"

namespace qv {
namespace {

constexpr double kMillisecondsPerDay = 86400000.0;
// Past this many unreadable texts the cache starts again, so a foreign log cannot grow it.
constexpr std::size_t kUnreadableLimit = 4096;
// Date texts kept; more than a log shows between two repeats of a day.
constexpr std::size_t kKnownLimit = 64;

// A pattern that holds what the log leaves out of its text is made plain the same way, or it
// would not read the log's text back.
void MakePlain(icu::DateFormat& format) {
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(&format);
    if (simple == nullptr) return;
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    const icu::UnicodeString plain = PlainLogText(pattern);
    if (plain != pattern) simple->applyPattern(plain);
}

std::unique_ptr<icu::DateFormat> Strict(icu::DateFormat* format, const icu::TimeZone& utc) {
    std::unique_ptr<icu::DateFormat> owned(format);
    if (owned) {
        MakePlain(*owned);
        owned->setTimeZone(utc);
        owned->setLenient(false);
    }
    return owned;
}

// The text before the time of day, taken as the word before the first "d:dd"; the whole text when
// there is none. A date that does not read fails the same way whatever time follows it, so a log
// of another locale costs one parse per day rather than one per line.
std::string_view BeforeTheTime(std::string_view date_time) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 1; i + 2 < date_time.size(); ++i) {
        if (date_time[i] == ':' && digit(date_time[i - 1]) && digit(date_time[i + 1]) &&
            digit(date_time[i + 2])) {
            const std::size_t space = date_time.rfind(' ', i);
            return space == std::string_view::npos ? date_time : date_time.substr(0, space);
        }
    }
    return date_time;
}

}  // namespace

std::string IsoDate(CivilDay day) {
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// The forms the log writes a date in: the long date, and when its words do not fit the code
// page, the numeric date in Latin digits, then the fixed "y-MM-dd".
struct LogDateReader::Formats {
    std::unique_ptr<icu::TimeZone> utc;
    std::vector<std::unique_ptr<icu::DateFormat>> dates;
};

LogDateReader::LogDateReader(const std::string& locale) : formats_(new Formats) {
    const std::string name = locale.empty() ? UserTimeLocale() : locale;
    const icu::Locale icu_locale(name.c_str());
    formats_->utc.reset(icu::TimeZone::createTimeZone("UTC"));
    const icu::TimeZone& utc = *formats_->utc;
    formats_->dates.push_back(
        Strict(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, icu_locale), utc));
    icu::Locale latin_digits = icu_locale;
    UErrorCode status = U_ZERO_ERROR;
    latin_digits.setKeywordValue("numbers", "latn", status);
    if (U_FAILURE(status)) latin_digits = icu_locale;
    formats_->dates.push_back(Strict(SkeletonFormat(latin_digits, "yMd").release(), utc));
    status = U_ZERO_ERROR;
    formats_->dates.push_back(
        Strict(new icu::SimpleDateFormat(icu::UnicodeString("y-MM-dd", -1, US_INV),
                                         icu::Locale::getRoot(), status),
               utc));
}

LogDateReader::~LogDateReader() = default;

std::optional<CivilDay> LogDateReader::Read(std::string_view date_time) {
    for (std::size_t i = 0; i < known_.size(); ++i) {
        const std::string& date = known_[i].date;
        if (date_time.size() > date.size() && date_time[date.size()] == ' ' &&
            date_time.compare(0, date.size(), date) == 0) {
            if (i != 0) std::swap(known_[i], known_[0]);
            return known_[0].day;
        }
    }
    const std::string_view date_guess = BeforeTheTime(date_time);
    if (unreadable_.find(std::string(date_guess)) != unreadable_.end()) return std::nullopt;
    std::size_t date_length = 0;
    const std::optional<CivilDay> day = Parse(date_time, date_length);
    if (!day) {
        if (unreadable_.size() >= kUnreadableLimit) unreadable_.clear();
        unreadable_.emplace(date_guess, false);
        return std::nullopt;
    }
    if (known_.size() >= kKnownLimit) known_.pop_back();
    known_.insert(known_.begin(), Known{std::string(date_time.substr(0, date_length)), *day});
    return day;
}

std::optional<CivilDay> LogDateReader::Parse(std::string_view date_time, std::size_t& date_length) {
    // The log's text is Windows-1252; ICU reads UTF-16, so where the date ends is mapped back by
    // converting the parsed part again.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(Cp1252ToUtf8(date_time));
    for (const auto& format : formats_->dates) {
        if (!format) continue;
        icu::ParsePosition position(0);
        const UDate when = format->parse(text, position);
        const int32_t end = position.getIndex();
        if (end <= 0 || position.getErrorIndex() >= 0) continue;
        // A date is followed by the space before the time; anything else is a partial match.
        if (end >= text.length() || text.charAt(end) != u' ') continue;
        std::string utf8;
        text.tempSubString(0, end).toUTF8String(utf8);
        date_length = Utf8ToCp1252(utf8).size();
        return static_cast<CivilDay>(std::floor(when / kMillisecondsPerDay));
    }
    return std::nullopt;
}

}  // namespace qv
