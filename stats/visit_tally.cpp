// Counting the lines of an access log.
#include "stats/visit_tally.h"

#include <algorithm>

#include "stats/log_fields.h"

namespace qv {

// Each log line is split into fields, and its texts and day are turned into small row numbers that
// index the tables. Every table counts requests per row and, through a set of (row, address)
// pairs, the distinct addresses. Row numbers belong to one tally only, so merging first translates
// the other tally's numbers into this one's and then adds tables. Reading happens at the end: days
// come out in date order, the other tables sorted by requests.
VisitTally::VisitTally(const AgentRules& rules, const std::string& locale)
    : rules_(rules), dates_(locale) {}

// Rows appear on first use. Addresses seen in rows 0, 1, 0 by one visitor miss the shortcut on the
// third call, but the set already holds (0, address), so row 0 ends with two requests and one
// address.
void VisitTally::Table::Count(uint32_t row, uint32_t address) {
    if (row >= rows.size()) rows.resize(row + 1);
    ++rows[row].requests;
    // UINT32_MAX marks an address not counted yet; it must never be a real row, or the first pair
    // would be skipped.
    if (address >= last_row.size()) last_row.resize(address + 1, UINT32_MAX);
    if (last_row[address] == row) return;
    last_row[address] = row;
    if (pairs.Insert(row, address)) ++rows[row].addresses;
}

TallyRow VisitTally::Single(const Table& table) {
    return table.rows.empty() ? TallyRow{} : table.rows[0];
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
        // The row is tested as well as the day, because the initial `last_day_` of 0 has no row
        // behind it.
        if (last_day_row_ == UINT32_MAX || *day != last_day_) {
            const auto next = static_cast<uint32_t>(day_ids_.size());
            // For a known day `emplace` inserts nothing and returns the existing entry, so `next`
            // is used only for a new one.
            last_day_row_ = day_ids_.emplace(*day, next).first->second;
            last_day_ = *day;
        }
        day_rows_.Count(last_day_row_, address);
    } else {
        undated_.Count(0, address);
    }

    page_rows_.Count(pages_.Find(fields->page, added), address);

    char buffer[16];
    language_rows_.Count(languages_.Find(PrimaryLanguage(fields->language, buffer), added),
                         address);

    const uint32_t agent = agents_.Find(fields->agent, added);
    // A new agent's id is the next index of `agent_classes_`, so exactly one entry must be pushed
    // here to keep both in step.
    if (added) {
        const AgentClass kind = rules_.Classify(fields->agent);
        bool browser_added = false;
        const uint32_t browser = browsers_.Find(kind.family + " / " + kind.os, browser_added);
        agent_classes_.push_back(Agent{browser, kind.robot});
    }
    const Agent& kind = agent_classes_[agent];
    browser_rows_.Count(kind.browser, address);
    if (kind.robot) robots_.Count(0, address);
}

std::vector<uint32_t> VisitTally::MergeIds(TextIds& into, const TextIds& from) {
    std::vector<uint32_t> ids(from.size());
    bool added = false;
    for (uint32_t id = 0; id < ids.size(); ++id) ids[id] = into.Find(from.Text(id), added);
    return ids;
}

void VisitTally::MergeTable(Table& into, const Table& from, const std::vector<uint32_t>& rows,
                            const std::vector<uint32_t>& addresses) {
    // Requests simply add up, but addresses cannot: 3 and 2 addresses with one in common make 4.
    // They grow below only for pairs new to `into`.
    for (uint32_t row = 0; row < from.rows.size(); ++row) {
        const uint32_t target = rows[row];
        if (target >= into.rows.size()) into.rows.resize(target + 1);
        into.rows[target].requests += from.rows[row].requests;
    }
    from.pairs.ForEach([&](uint32_t row, uint32_t address) {
        if (into.pairs.Insert(rows[row], addresses[address])) ++into.rows[rows[row]].addresses;
    });
}

void VisitTally::Merge(const VisitTally& other) {
    requests_ += other.requests_;
    skipped_ += other.skipped_;
    // Every table below needs this translation, so the addresses are merged first.
    const std::vector<uint32_t> addresses = MergeIds(addresses_, other.addresses_);
    std::vector<uint32_t> days(other.day_ids_.size());
    for (const auto& [day, row] : other.day_ids_) {
        const auto next = static_cast<uint32_t>(day_ids_.size());
        days[row] = day_ids_.emplace(day, next).first->second;
    }
    MergeTable(day_rows_, other.day_rows_, days, addresses);
    MergeTable(page_rows_, other.page_rows_, MergeIds(pages_, other.pages_), addresses);
    MergeTable(language_rows_, other.language_rows_, MergeIds(languages_, other.languages_),
               addresses);
    const std::vector<uint32_t> browsers = MergeIds(browsers_, other.browsers_);
    MergeTable(browser_rows_, other.browser_rows_, browsers, addresses);
    // These two tables only ever use row 0, which maps to itself.
    const std::vector<uint32_t> single{0};
    MergeTable(undated_, other.undated_, single, addresses);
    MergeTable(robots_, other.robots_, single, addresses);
    // The agents seen there need no second run of the rules here.
    for (uint32_t id = 0; id < other.agents_.size(); ++id) {
        bool added = false;
        agents_.Find(other.agents_.Text(id), added);
        if (added) {
            const Agent& kind = other.agent_classes_[id];
            agent_classes_.push_back(Agent{browsers[kind.browser], kind.robot});
        }
    }
}

std::map<CivilDay, TallyRow> VisitTally::Days() const {
    std::map<CivilDay, TallyRow> days;
    for (const auto& [day, row] : day_ids_) days.emplace(day, day_rows_.rows[row]);
    return days;
}

std::vector<KeyedRow> VisitTally::Top(const TextIds& keys, const Table& table, std::size_t top) {
    const std::vector<TallyRow>& rows = table.rows;
    std::vector<uint32_t> order(rows.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto before = [&](uint32_t a, uint32_t b) {
        if (rows[a].requests != rows[b].requests) return rows[a].requests > rows[b].requests;
        return keys.Text(a) < keys.Text(b);
    };
    // Clamping keeps the end of the sorted range inside `order` when fewer than `top` rows exist.
    const std::size_t kept = std::min(top, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      before);
    std::vector<KeyedRow> result;
    result.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) result.push_back({keys.Text(order[i]), rows[order[i]]});
    return result;
}

}  // namespace qv
