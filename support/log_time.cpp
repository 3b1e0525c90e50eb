// The date and time forms of the access log shared by its writer and its readers.
#include "support/log_time.h"

#include <unicode/dtptngen.h>

#include <cstdlib>

namespace qv {

// The locale name comes from the environment, a date pattern is built from it by ICU, and text is
// reduced to characters the log can hold. Writer and readers must go through the same steps, or
// dates written would not read back.
std::string UserTimeLocale() {
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            name = value;
            break;
        }
    }
    // "de_DE.UTF-8" becomes "de_DE". Cutting comes before the test below so that "C.UTF-8" also
    // counts as "C".
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return "en_US_POSIX";
    return name;
}

std::unique_ptr<icu::SimpleDateFormat> SkeletonFormat(const icu::Locale& locale,
                                                      const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) return nullptr;
    // The skeleton only names the fields; the locale decides order and separators, so "yMd" gives
    // "M/d/y" for en_US.
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString(skeleton, -1, US_INV), status);
    if (U_FAILURE(status)) return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    return format;
}

icu::UnicodeString PlainLogText(const icu::UnicodeString& text) {
    icu::UnicodeString plain;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c == 0x202F || c == 0x2009) {
            plain.append(static_cast<char16_t>(u' '));
        } else if (c != 0x200E && c != 0x200F && c != 0x061C) {
            plain.append(c);
        }
    }
    return plain;
}

}  // namespace qv
