// Browser family, operating system and robots from a User-Agent, through a shared rule set.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Where Debian's package of the shared user agent rules puts them.
inline constexpr const char* kAgentRulesPath = "/usr/share/uap-core/regexes.yaml";

// What a user agent says of its client.
struct AgentClass {
    // "Firefox", "Googlebot", or "Other" when no rule matches.
    std::string family;
    // "Linux", "Windows", or "Other".
    std::string os;
    // A crawler or other robot rather than a person's browser.
    bool robot = false;
};

class AgentRules {
  public:
    // Reads and compiles the rules of a regexes.yaml file; nothing when it cannot be read or
    // holds no rule that compiles. Rules that do not compile are left out.
    static std::optional<AgentRules> Load(const std::string& path = kAgentRulesPath);
    // No rules at all: every agent is "Other" on "Other".
    AgentRules();
    AgentRules(AgentRules&&) noexcept;
    AgentRules& operator=(AgentRules&&) noexcept;
    ~AgentRules();

    // Classifies one user agent by the first matching rule of each kind.
    AgentClass Classify(std::string_view agent) const;

  private:
    struct Rules;
    std::unique_ptr<Rules> rules_;
};

}  // namespace qv
