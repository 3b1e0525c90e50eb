// The hit counter: one persistent count, filled into pages that ask for it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/store_registry.h"

namespace qv {

// The longest store that can hold a count: a store longer than this is no number, however it
// goes on, and is not read beyond this length.
inline constexpr std::size_t kLongestCountStore = 4096;

// Reads a numeric text: an optionally signed decimal number, with blanks, tabs, CR and LF
// allowed around it. Returns nothing for any other text (letters, an empty text).
std::optional<double> ReadNumericText(std::string_view text);

// The page form of a count: the sign position (a blank, or "-" when negative) and the digits.
std::string CountPageForm(double count);

// The store form of a count: the page form, one blank, CR LF.
std::string CountStoreForm(double count);

// The count of one server: every counted request gets its own value at once, while the store is
// rewritten once per pass of the event loop (`Flush`), not once per request, since a write of
// the store costs far more than answering a page. A pass is microseconds long; a crash within
// one loses at most the counts of that pass and never leaves the store damaged.
class HitCounter {
  public:
    // The stores read and written are noted in `stores`, which must outlive the counter.
    explicit HitCounter(StoreRegistry& stores) : stores_(stores) {}
    HitCounter(const HitCounter&) = delete;
    HitCounter& operator=(const HitCounter&) = delete;
    // Writes what is pending.
    ~HitCounter();

    // As `ApplyHitCounter`, with the store written at the next `Flush`.
    std::string Apply(std::string page_text, const std::string& application_directory);
    // As `Apply` without counting: the text shows the count the next counted request would get.
    std::string Preview(std::string page_text, const std::string& application_directory);
    // Writes the pending count to the store; the next `Apply` reads the store again unless it is
    // still the file written here, unchanged, so the owner's edits take effect. Returns false when
    // the store could not be written, in which case it keeps its old count.
    bool Flush();

  private:
    // The store as the last write left it.
    struct Written {
        std::string path;
        double count = 0;
        struct stat identity {};
    };
    // The count of the store at `path` when it is still the file last written, unchanged: its
    // count need not be read again.
    std::optional<double> UnchangedWrittenCount(const std::string& path) const;
    std::string Fill(std::string page_text, const std::string& application_directory, bool counted);

    StoreRegistry& stores_;
    std::optional<double> pending_;
    std::string pending_path_;
    bool dirty_ = false;
    std::optional<Written> written_;
};

// When `page_text` contains "$counter" exactly in that case, adds one to the count kept in
// "counter.ini" of `application_directory` (0 when it is missing) and replaces every "$counter",
// in any letter case, by the new count's page form. Returns the text unchanged otherwise, and
// also when the stored text is not a number, which is then left untouched. A store that cannot be
// written keeps its old count; the page still shows the new one.
std::string ApplyHitCounter(StoreRegistry& stores, std::string page_text,
                            const std::string& application_directory);

}  // namespace qv
