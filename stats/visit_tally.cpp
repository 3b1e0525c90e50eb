// Counting the lines of an access log.
#include "stats/visit_tally.h"

#include <algorithm>

#include "stats/log_fields.h"

namespace qv {

VisitTally::VisitTally(const AgentRules& rules, const std::string& locale)
    : rules_(rules), dates_(locale) {}

void VisitTally::Count(std::vector<TallyRow>& rows, PairSet& pairs, uint32_t row,
                       uint32_t address) {
    if (row >= rows.size()) rows.resize(row + 1);
    ++rows[row].requests;
    if (pairs.Insert(row, address)) ++rows[row].addresses;
}

void VisitTally::AddLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::optional<LogFields> fields = SplitLogLine(line);
    if (!fields) {
        ++skipped_;
        return;
    }
    ++requests_;
    bool added = false;
    const uint32_t address = addresses_.Find(fields->address, added);

    if (const std::optional<CivilDay> day = dates_.Read(fields->date_time)) {
        if (last_day_row_ == nullptr || *day != last_day_) {
            // A std::map keeps its nodes in place, so the pointer stays valid as days are added.
            last_day_row_ = &days_[*day];
            last_day_ = *day;
        }
        ++last_day_row_->requests;
        if (day_pairs_.Insert(static_cast<uint32_t>(*day), address)) ++last_day_row_->addresses;
    } else {
        ++undated_.requests;
        if (undated_pairs_.Insert(0, address)) ++undated_.addresses;
    }

    Count(page_rows_, page_pairs_, pages_.Find(fields->page, added), address);

    char buffer[16];
    Count(language_rows_, language_pairs_,
          languages_.Find(PrimaryLanguage(fields->language, buffer), added), address);

    const uint32_t agent = agents_.Find(fields->agent, added);
    if (added) {
        const AgentClass kind = rules_.Classify(fields->agent);
        bool browser_added = false;
        const uint32_t browser = browsers_.Find(kind.family + " / " + kind.os, browser_added);
        agent_classes_.push_back(Agent{browser, kind.robot});
    }
    const Agent& kind = agent_classes_[agent];
    Count(browser_rows_, browser_pairs_, kind.browser, address);
    if (kind.robot) {
        ++robots_.requests;
        if (robot_pairs_.Insert(0, address)) ++robots_.addresses;
    }
}

std::vector<KeyedRow> VisitTally::Top(const TextIds& keys, const std::vector<TallyRow>& rows,
                                      std::size_t top) {
    std::vector<uint32_t> order(rows.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto before = [&](uint32_t a, uint32_t b) {
        if (rows[a].requests != rows[b].requests) return rows[a].requests > rows[b].requests;
        return keys.Text(a) < keys.Text(b);
    };
    const std::size_t kept = std::min(top, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      before);
    std::vector<KeyedRow> result;
    result.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) result.push_back({keys.Text(order[i]), rows[order[i]]});
    return result;
}

}  // namespace qv
