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
    // Counts a line that was torn (cut off by the end of the log).
    void AddSkipped() { ++skipped_; }

    // Every day with requests, oldest first.
    const std::map<CivilDay, TallyRow>& Days() const { return days_; }
    // The rows of a table, most requests first, ties by key; at most `top` rows.
    std::vector<KeyedRow> Pages(std::size_t top) const { return Top(pages_, page_rows_, top); }
    std::vector<KeyedRow> Languages(std::size_t top) const {
        return Top(languages_, language_rows_, top);
    }
    std::vector<KeyedRow> Browsers(std::size_t top) const {
        return Top(browsers_, browser_rows_, top);
    }

    uint64_t skipped() const { return skipped_; }
    const TallyRow& undated() const { return undated_; }
    const TallyRow& robots() const { return robots_; }
    // All read requests and all distinct addresses.
    TallyRow total() const { return {requests_, addresses_.size()}; }

  private:
    static std::vector<KeyedRow> Top(const TextIds& keys, const std::vector<TallyRow>& rows,
                                     std::size_t top);
    static void Count(std::vector<TallyRow>& rows, PairSet& pairs, uint32_t row, uint32_t address);

    const AgentRules& rules_;
    LogDateReader dates_;
    TextIds addresses_;

    std::map<CivilDay, TallyRow> days_;
    PairSet day_pairs_;
    TextIds pages_;
    std::vector<TallyRow> page_rows_;
    PairSet page_pairs_;
    TextIds languages_;
    std::vector<TallyRow> language_rows_;
    PairSet language_pairs_;
    TextIds browsers_;
    std::vector<TallyRow> browser_rows_;
    PairSet browser_pairs_;

    // Per distinct user agent, its browser row and whether it is a robot: the rules run once.
    struct Agent {
        uint32_t browser;
        bool robot;
    };
    TextIds agents_;
    std::vector<Agent> agent_classes_;

    uint64_t requests_ = 0;
    uint64_t skipped_ = 0;
    TallyRow undated_;
    PairSet undated_pairs_;
    TallyRow robots_;
    PairSet robot_pairs_;
    // The day of the line before, whose row most lines share.
    CivilDay last_day_ = 0;
    TallyRow* last_day_row_ = nullptr;
};

}  // namespace qv
