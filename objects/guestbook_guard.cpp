// The honeypot test and the entry interval.
#include "objects/guestbook_guard.h"

#include "support/cp1252.h"

namespace qv {

bool HoneypotFilled(std::string_view form_data) {
    // The prefix is tested at the start of a pair, so "mywebsite=x" does not match.
    const std::string wanted = UpperCase1252(kHoneypotField) + "=";
    while (!form_data.empty()) {
        const std::size_t end = form_data.find('&');
        const std::string_view pair = form_data.substr(0, end);
        form_data.remove_prefix(end == std::string_view::npos ? form_data.size() : end + 1);
        // The strict comparison lets an empty value through: "website=" is as long as the prefix,
        // while "website=x" is one byte longer and counts as filled.
        if (pair.size() > wanted.size() && UpperCase1252(pair.substr(0, wanted.size())) == wanted) {
            return true;
        }
    }
    return false;
}

bool EntryIntervalGate::Permit(const std::string& address, unsigned long long now_ms,
                               int interval_s) {
    if (interval_s <= 0) return true;
    const unsigned long long interval_ms = static_cast<unsigned long long>(interval_s) * 1000;
    const auto found = where_.find(address);
    if (found != where_.end()) {
        // A refusal leaves the stored time alone, so repeated attempts do not lengthen the wait.
        // With 10 seconds, 9999 ms is refused and 10000 ms passes.
        if (now_ms - found->second->at_ms < interval_ms) return false;
        order_.erase(found->second);
        where_.erase(found);
    }
    order_.push_back({address, now_ms});
    where_.emplace(address, std::prev(order_.end()));
    // The map entry goes first, because its key is read from the list node about to be removed.
    while (order_.size() > kRemembered) {
        where_.erase(order_.front().address);
        order_.pop_front();
    }
    return true;
}

}  // namespace qv
