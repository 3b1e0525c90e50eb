// The fields of one line of the access log, cut at the labels the log writes between them.
#pragma once

#include <optional>
#include <string_view>

namespace qv {

// Views into one log line; they live as long as the line's bytes.
struct LogFields {
    // The date and the time of the request as the log wrote them, in the log's locale.
    std::string_view date_time;
    std::string_view address;
    std::string_view agent;
    std::string_view language;
    std::string_view page;
};

// Cuts one line (without its line end) into its fields: the date and time up to " ; ", the
// address up to the next "; ", the browser up to "; requested Language: ", the language up to
// "; requested page: ", and the page to the end. A browser holding "; " stays whole, since only the
// labels end it. Nothing when a label is missing, the address is empty or the date is empty: the
// line is not one the log wrote, or was torn.
std::optional<LogFields> SplitLogLine(std::string_view line);

// The primary language of an `Accept-Language` value: its first tag up to "-", "_", ";" or ",",
// lower-cased ("de-DE,en;q=0.5" gives "de"); "(none)" when the value holds no tag.
std::string_view PrimaryLanguage(std::string_view accept_language, char (&buffer)[16]);

}  // namespace qv
