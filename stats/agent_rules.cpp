// The shared user agent rules, compiled with PCRE2's JIT.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "stats/agent_rules.h"

#include <pcre2.h>
#include <yaml-cpp/yaml.h>

#include <utility>
#include <vector>

namespace qv {
namespace {

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct Rule {
    std::unique_ptr<pcre2_code, CodeFree> code;
    // The text that names the match, with "$1".."$9" standing for groups; when empty, group 1.
    std::string replacement;
};

// `replacement` with its "$n" filled from the match, or group 1 when there is no replacement;
// spaces at the ends are trimmed, since rules leave them where a group was empty.
std::string Fill(const Rule& rule, std::string_view subject, pcre2_match_data* match, int groups) {
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(match);
    auto group = [&](int n) -> std::string_view {
        if (n >= groups) return {};
        const std::size_t start = vector[std::size_t{2} * static_cast<std::size_t>(n)];
        const std::size_t end = vector[std::size_t{2} * static_cast<std::size_t>(n) + 1];
        if (start == PCRE2_UNSET) return {};
        return subject.substr(start, end - start);
    };
    std::string text;
    if (rule.replacement.empty()) {
        text = std::string(group(1));
    } else {
        for (std::size_t i = 0; i < rule.replacement.size(); ++i) {
            const char c = rule.replacement[i];
            if (c == '$' && i + 1 < rule.replacement.size() && rule.replacement[i + 1] >= '1' &&
                rule.replacement[i + 1] <= '9') {
                text.append(group(rule.replacement[i + 1] - '0'));
                ++i;
            } else {
                text.push_back(c);
            }
        }
    }
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<Rule> Compile(const YAML::Node& list, const char* replacement_key) {
    std::vector<Rule> rules;
    if (!list || !list.IsSequence()) return rules;
    for (const YAML::Node& entry : list) {
        const YAML::Node regex = entry["regex"];
        if (!regex || !regex.IsScalar()) continue;
        const std::string pattern = regex.as<std::string>();
        uint32_t options = 0;
        const YAML::Node flag = entry["regex_flag"];
        if (flag && flag.IsScalar() && flag.as<std::string>() == "i") options |= PCRE2_CASELESS;
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                         pattern.size(), options, &error, &offset, nullptr);
        if (code == nullptr) continue;
        // Without the JIT the interpreter still matches, only slower.
        (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        Rule rule;
        rule.code.reset(code);
        const YAML::Node replacement = entry[replacement_key];
        if (replacement && replacement.IsScalar()) rule.replacement = replacement.as<std::string>();
        rules.push_back(std::move(rule));
    }
    return rules;
}

}  // namespace

struct AgentRules::Rules {
    std::vector<Rule> browsers;
    std::vector<Rule> systems;
    std::vector<Rule> devices;

    // The name the first matching rule gives, or nothing when none matches. The match data is
    // the caller's own, so tallies on several threads may share the rules.
    static std::optional<std::string> First(const std::vector<Rule>& list, std::string_view agent,
                                            pcre2_match_data* match) {
        for (const Rule& rule : list) {
            const int groups =
                pcre2_match(rule.code.get(), reinterpret_cast<PCRE2_SPTR>(agent.data()),
                            agent.size(), 0, 0, match, nullptr);
            // Zero means the groups overflowed the match data; the first ten are still set.
            if (groups >= 0) return Fill(rule, agent, match, groups == 0 ? 10 : groups);
        }
        return std::nullopt;
    }
};

AgentRules::AgentRules() : rules_(new Rules) {}
AgentRules::AgentRules(AgentRules&&) noexcept = default;
AgentRules& AgentRules::operator=(AgentRules&&) noexcept = default;
AgentRules::~AgentRules() = default;

std::optional<AgentRules> AgentRules::Load(const std::string& path) {
    // yaml-cpp reports a missing file and a malformed document by throwing; neither leaves here.
    AgentRules loaded;
    try {
        const YAML::Node root = YAML::LoadFile(path);
        loaded.rules_->browsers = Compile(root["user_agent_parsers"], "family_replacement");
        loaded.rules_->systems = Compile(root["os_parsers"], "os_replacement");
        loaded.rules_->devices = Compile(root["device_parsers"], "device_replacement");
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
    if (loaded.rules_->browsers.empty()) return std::nullopt;
    return loaded;
}

AgentClass AgentRules::Classify(std::string_view agent) const {
    const std::unique_ptr<pcre2_match_data, MatchFree> match(pcre2_match_data_create(10, nullptr));
    AgentClass result;
    if (!match) {
        result.family = result.os = "Other";
        return result;
    }
    result.family = Rules::First(rules_->browsers, agent, match.get()).value_or("Other");
    result.os = Rules::First(rules_->systems, agent, match.get()).value_or("Other");
    if (result.family.empty()) result.family = "Other";
    if (result.os.empty()) result.os = "Other";
    // The shared rules name every crawler's device "Spider".
    result.robot = Rules::First(rules_->devices, agent, match.get()).value_or("") == "Spider";
    return result;
}

}  // namespace qv
