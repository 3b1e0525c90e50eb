// Defences of the guestbook against robots: the hidden field people leave empty, and at most one
// entry per address in a given time.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

// The name of the form field that people do not see and robots fill.
inline constexpr std::string_view kHoneypotField = "website";

// Whether the form data holds a non-empty value for the field named exactly `website` (in any
// letter case); a form without the field holds none.
bool HoneypotFilled(std::string_view form_data);

// Remembers when each address last stored an entry, for the most recent addresses only.
class EntryIntervalGate {
  public:
    static constexpr std::size_t kRemembered = 4096;

    // Whether `address` may store an entry at `now_ms` when entries must be `interval_s` seconds
    // apart; a permitted entry is remembered (the oldest address is forgotten past
    // `kRemembered`). An interval of 0 permits every entry and remembers nothing.
    bool Permit(const std::string& address, unsigned long long now_ms, int interval_s);

    std::size_t Remembered() const { return order_.size(); }

  private:
    struct Seen {
        std::string address;
        unsigned long long at_ms;
    };
    // Oldest first.
    std::list<Seen> order_;
    std::unordered_map<std::string, std::list<Seen>::iterator> where_;
};

}  // namespace qv
