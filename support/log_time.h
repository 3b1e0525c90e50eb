// The date and time forms of the access log that its writer and its readers must agree on.
#pragma once

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace qv {

// The ICU name of the locale the user's dates and times are shown in: the first non-empty of
// LC_ALL, LC_TIME and LANG without its encoding and modifier; the neutral "en_US_POSIX" for C,
// POSIX and nothing set.
std::string UserTimeLocale();

// A format of `locale` for the pattern that best fits `skeleton` (for example "yMd"); null when
// ICU has none.
std::unique_ptr<icu::SimpleDateFormat> SkeletonFormat(const icu::Locale& locale,
                                                      const char* skeleton);

// `text` as the log writes it: narrow and thin spaces (the ones before "AM" in newer locale data)
// become spaces, and the direction marks of right-to-left locales are left out, since neither has
// a Windows-1252 form. A reader makes a pattern plain the same way to read such text back.
icu::UnicodeString PlainLogText(const icu::UnicodeString& text);

}  // namespace qv
