// The access log: building one line per request and appending it to "Log.log".
#include "server/access_log.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cmath>
#include <utility>

#include "support/cp1252.h"
#include "support/files.h"
#include "support/log_time.h"
#include "support/store_file.h"
#include "support/text.h"

namespace qv {
namespace {

std::unique_ptr<icu::DateFormat> NumericFormat(const icu::Locale& locale, const char* skeleton,
                                               const icu::TimeZone* zone) {
    std::unique_ptr<icu::SimpleDateFormat> format = SkeletonFormat(locale, skeleton);
    if (format && zone != nullptr) format->setTimeZone(*zone);
    return format;
}

std::unique_ptr<icu::DateFormat> FixedFormat(const char* pattern, const icu::TimeZone* zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern, -1, US_INV),
                                                          icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) return nullptr;
    if (zone != nullptr) format->setTimeZone(*zone);
    return format;
}

// UTF-8 text of one formatted instant, made plain as the log writes it.
std::string Render(icu::DateFormat* format, UDate when) {
    if (format == nullptr) return {};
    icu::UnicodeString text;
    format->format(when, text);
    std::string utf8;
    PlainLogText(text).toUTF8String(utf8);
    return utf8;
}

// The Windows-1252 form of `utf8`, or nothing when a character has none.
std::optional<std::string> InCp1252(const std::string& utf8) {
    std::string text = Utf8ToCp1252(utf8);
    if (Cp1252ToUtf8(text) != utf8) return std::nullopt;
    return text;
}

// Whether `format` shows nothing finer than a second (no fraction, no milliseconds of the day), so
// that every instant of one second gives the same text. Letters within quotes are literal text.
bool ShowsWholeSecondsAtMost(const icu::DateFormat* format) {
    const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format);
    if (simple == nullptr) return false;
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') {
            quoted = !quoted;
        } else if (!quoted && (c == u'S' || c == u'A')) {
            return false;
        }
    }
    return true;
}

// The start of the second `when` lies in, also before 1970.
UDate WholeSecond(UDate when) { return std::floor(when / 1000.0) * 1000.0; }

UDate ToUDate(std::chrono::system_clock::time_point when) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

}  // namespace

// The formatters of one log, made once because every logged request uses them. The numeric and
// fixed forms are made only when a text first fails to fit Windows-1252; which form is used is
// decided per call, since month and day names differ in what they need.
struct AccessLog::Formats {
    icu::Locale locale;
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::DateFormat> long_date;
    std::unique_ptr<icu::DateFormat> long_time;
    bool fallbacks_made = false;
    std::unique_ptr<icu::DateFormat> numeric_date;
    std::unique_ptr<icu::DateFormat> numeric_time;
    std::unique_ptr<icu::DateFormat> fixed_date;
    std::unique_ptr<icu::DateFormat> fixed_time;

    void MakeFallbacks() {
        if (fallbacks_made) return;
        fallbacks_made = true;
        // Latin digits, since a locale's own digits may not fit the code page either.
        icu::Locale latin_digits = locale;
        UErrorCode status = U_ZERO_ERROR;
        latin_digits.setKeywordValue("numbers", "latn", status);
        if (U_FAILURE(status)) latin_digits = locale;
        numeric_date = NumericFormat(latin_digits, "yMd", zone.get());
        numeric_time = NumericFormat(latin_digits, "jms", zone.get());
        // Some locales keep a word for the time of day even in the numeric form.
        fixed_date = FixedFormat("y-MM-dd", zone.get());
        fixed_time = FixedFormat("HH:mm:ss", zone.get());
    }

    // Set when the form shows whole seconds at most; the fallbacks never show finer fields.
    bool date_by_second = false;
    bool time_by_second = false;

    // The last text of each form, since the requests of one second (of one millisecond, for a
    // form that shows fractions) all show the same one.
    struct Remembered {
        bool valid = false;
        UDate when = 0;
        std::string text;
    };
    Remembered last_date;
    Remembered last_time;

    std::string Text(bool date, UDate when) {
        Remembered& last = date ? last_date : last_time;
        if (date ? date_by_second : time_by_second) when = WholeSecond(when);
        if (!last.valid || last.when != when) {
            last.text = Format(date, when);
            last.when = when;
            last.valid = true;
        }
        return last.text;
    }

    std::string Format(bool date, UDate when) {
        std::string text = Render(date ? long_date.get() : long_time.get(), when);
        if (std::optional<std::string> fitting = InCp1252(text)) return *fitting;
        MakeFallbacks();
        for (icu::DateFormat* format : {date ? numeric_date.get() : numeric_time.get(),
                                        date ? fixed_date.get() : fixed_time.get()}) {
            if (format == nullptr) continue;
            text = Render(format, when);
            if (std::optional<std::string> fitting = InCp1252(text)) return *fitting;
        }
        return Utf8ToCp1252(text);
    }
};

std::optional<std::string> CutHeaderValue(std::string_view request_text,
                                          std::string_view upper_name) {
    const std::string upper = UpperCase1252(request_text);
    const std::size_t p = upper.find(upper_name);
    if (p == std::string::npos) return std::string();
    // The name, its colon and the one character after the colon are passed over.
    const std::size_t start = p + upper_name.size() + 1;
    if (start > upper.size()) return std::nullopt;
    const std::size_t end = upper.find("\r\n", start);
    if (end == std::string::npos) return std::nullopt;
    return std::string(request_text.substr(start, end - start));
}

std::optional<std::string> BuildAccessLogLine(std::string_view long_date,
                                              std::string_view long_time,
                                              std::string_view remote_address,
                                              std::string_view request_text,
                                              std::string_view requested_page) {
    const std::optional<std::string> browser = CutHeaderValue(request_text, "USER-AGENT:");
    const std::optional<std::string> language = CutHeaderValue(request_text, "ACCEPT-LANGUAGE:");
    if (!browser || !language) return std::nullopt;
    std::string line;
    line.append(long_date).append(" ").append(long_time).append(" ; ");
    line.append(remote_address).append("; ");
    AppendEscapingControlBytes(line, *browser);
    line.append("; requested Language: ");
    AppendEscapingControlBytes(line, *language);
    line.append("; requested page: ");
    AppendEscapingControlBytes(line, requested_page);
    line.append("\r\n");
    return line;
}

AccessLog::AccessLog(StoreRegistry& stores, LogClock clock)
    : stores_(stores), clock_(std::move(clock)), formats_(new Formats) {
    const std::string name = clock_.locale.empty() ? UserTimeLocale() : clock_.locale;
    formats_->locale = icu::Locale(name.c_str());
    if (!clock_.time_zone.empty()) {
        formats_->zone.reset(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(clock_.time_zone)));
    }
    formats_->long_date.reset(
        icu::DateFormat::createDateInstance(icu::DateFormat::kFull, formats_->locale));
    formats_->long_time.reset(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, formats_->locale));
    if (formats_->zone) {
        if (formats_->long_date) formats_->long_date->setTimeZone(*formats_->zone);
        if (formats_->long_time) formats_->long_time->setTimeZone(*formats_->zone);
    }
    formats_->date_by_second = ShowsWholeSecondsAtMost(formats_->long_date.get());
    formats_->time_by_second = ShowsWholeSecondsAtMost(formats_->long_time.get());
}

AccessLog::~AccessLog() { Flush(); }

std::chrono::system_clock::time_point AccessLog::Now() const {
    return clock_.now ? clock_.now() : std::chrono::system_clock::now();
}

std::string AccessLog::LongDate() { return formats_->Text(true, ToUDate(Now())); }

std::string AccessLog::LongTime() { return formats_->Text(false, ToUDate(Now())); }

bool AccessLog::WriteAccessLog(const std::string& application_directory,
                               std::string_view remote_address, std::string_view request_text,
                               std::string_view requested_page) {
    lines_lost_ = false;
    const bool queued =
        QueueAccessLog(application_directory, remote_address, request_text, requested_page);
    Flush();
    return queued && !lines_lost_;
}

bool AccessLog::QueueAccessLog(const std::string& application_directory,
                               std::string_view remote_address, std::string_view request_text,
                               std::string_view requested_page) {
    const std::optional<std::string> directory = WithTrailingBackslash(application_directory);
    if (!directory) return false;
    std::string path = *directory + std::string(kAccessLogFileName);
    if (path != batch_path_) {
        Flush();
        batch_path_ = std::move(path);
    }
    // One reading of the clock for both, so a line written at midnight cannot pair the old day
    // with the new day's time.
    const UDate now = ToUDate(Now());
    const std::string date = formats_->Text(true, now);
    const std::string time = formats_->Text(false, now);
    const std::optional<std::string> line =
        BuildAccessLogLine(date, time, remote_address, request_text, requested_page);
    if (!line) {
        // The file is opened even for a line that cannot be built, so a missing log is created.
        create_due_ = true;
        return false;
    }
    batch_.append(*line);
    batch_ends_.push_back(batch_.size());
    if (batch_.size() >= kLogBatchLimit) Flush();
    return true;
}

bool AccessLog::Flush() {
    if (batch_ends_.empty()) {
        if (create_due_) {
            create_due_ = false;
            static_cast<void>(CreateStore(stores_, batch_path_));
        }
        return true;
    }
    const std::size_t held = batch_ends_.size();
    const std::size_t appended = AppendEntries(stores_, batch_path_, batch_, batch_ends_);
    batch_.clear();
    batch_ends_.clear();
    create_due_ = false;
    // A large burst must not keep its buffer for the rest of the run.
    if (batch_.capacity() > kLogBatchLimit * 2) batch_.shrink_to_fit();
    if (appended != held) lines_lost_ = true;
    return appended == held;
}

}  // namespace qv
