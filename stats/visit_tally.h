// The counts of an access log: per day, per page, language and browser, and what was not read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "stats/agent_rules.h"
#include "stats/flat_sets.h"
#include "stats/log_dates.h"

namespace qv {

// Requests of one row and the distinct addresses among them.
struct TallyRow {
    uint64_t requests = 0;
    uint64_t addresses = 0;
};

// A row with its key, for the tables a report shows.
struct KeyedRow {
    std::string key;
    TallyRow counts;
};

class VisitTally {
  public:
    // Dates are read in `locale` (the user's when empty); `rules` must outlive the tally.
    explicit VisitTally(const AgentRules& rules, const std::string& locale = {});

    // Counts one line, without its line end (a CR before it is ignored). A line that is not a
    // log line is counted as skipped; one whose date does not read is counted as undated, and
    // in every table but the days.
    void AddLine(std::string_view line);
    // Adds the counts of a tally of a later part of the same log, as if its lines had been
    // counted here.
    void Merge(const VisitTally& other);
    // Counts a line that was torn (cut off by the end of the log).
    void AddSkipped() { ++skipped_; }

    // The rows of a table, most requests first, ties by key; at most `top` rows.
    std::vector<KeyedRow> Pages(std::size_t top) const { return Top(pages_, page_rows_, top); }
    std::vector<KeyedRow> Languages(std::size_t top) const {
        return Top(languages_, language_rows_, top);
    }
    std::vector<KeyedRow> Browsers(std::size_t top) const {
        return Top(browsers_, browser_rows_, top);
    }
    // Every day with requests, oldest first.
    std::map<CivilDay, TallyRow> Days() const;

    uint64_t skipped() const { return skipped_; }
    TallyRow undated() const { return Single(undated_); }
    TallyRow robots() const { return Single(robots_); }
    // All read requests and all distinct addresses.
    TallyRow total() const { return {requests_, addresses_.size()}; }

  private:
    // The rows of one table with their (row, address) pairs. `last_row` holds, per address, the
    // row it was last counted in: a visitor mostly repeats the day, language and browser of its
    // request before, and that pair is known without looking into the set.
    struct Table {
        std::vector<TallyRow> rows;
        PairSet pairs;
        std::vector<uint32_t> last_row;
        void Count(uint32_t row, uint32_t address);
    };
    static TallyRow Single(const Table& table);
    static void MergeTable(Table& into, const Table& from, const std::vector<uint32_t>& rows,
                           const std::vector<uint32_t>& addresses);
    static std::vector<uint32_t> MergeIds(TextIds& into, const TextIds& from);
    static std::vector<KeyedRow> Top(const TextIds& keys, const Table& table, std::size_t top);

    const AgentRules& rules_;
    LogDateReader dates_;
    TextIds addresses_;

    // Days get rows in order of first sight, like the texts of the other tables.
    std::map<CivilDay, uint32_t> day_ids_;
    Table day_rows_;
    TextIds pages_;
    Table page_rows_;
    TextIds languages_;
    Table language_rows_;
    TextIds browsers_;
    Table browser_rows_;

    // Per distinct user agent, its browser row and whether it is a robot: the rules run once.
    struct Agent {
        uint32_t browser;
        bool robot;
    };
    TextIds agents_;
    std::vector<Agent> agent_classes_;

    uint64_t requests_ = 0;
    uint64_t skipped_ = 0;
    Table undated_;
    Table robots_;
    // The day of the line before and its row, which most lines share.
    CivilDay last_day_ = 0;
    uint32_t last_day_row_ = UINT32_MAX;
};

}  // namespace qv
