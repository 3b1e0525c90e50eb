// Tests of browser, system and robot recognition through the shared rules.
#include "stats/agent_rules.h"

#include <gtest/gtest.h>

#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

// Loads the rule file and checks which browser, system and robot flag it gives for known agent
// texts, then what happens when rules are absent or damaged. Damage counts at two levels: a file
// that cannot be parsed gives no rules at all, while one bad pattern costs only itself.
TEST(AgentRules, NamesBrowserSystemAndRobotsByTheSharedRules) {
    const std::optional<AgentRules> rules = AgentRules::Load();
    ASSERT_TRUE(rules.has_value()) << kAgentRulesPath;
    struct Row {
        const char* agent;
        const char* family;
        const char* os;
        bool robot;
    };
    // The second agent names Safari as well as Chrome and has to come out as Chrome. The robot's
    // text names no system, and an empty text is unknown but no robot.
    const Row rows[] = {
        {"Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0", "Firefox",
         "Linux", false},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0.0.0 Safari/537.36",
         "Chrome", "Windows", false},
        {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "Googlebot",
         "Other", true},
        {"", "Other", "Other", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.agent);
        const AgentClass kind = rules->Classify(row.agent);
        EXPECT_EQ(kind.family, row.family);
        EXPECT_EQ(kind.os, row.os);
        EXPECT_EQ(kind.robot, row.robot);
    }
}

TEST(AgentRules, MissingOrMalformedRulesLoadAsNothingAndNoRulesSayOther) {
    test::TempDir dir;
    EXPECT_FALSE(AgentRules::Load(dir / "absent.yaml").has_value());
    // The brace and the bracket are never closed, so this is not valid YAML.
    test::WriteFile(dir / "bad.yaml", "user_agent_parsers: [ {regex: '(unclosed'\n");
    EXPECT_FALSE(AgentRules::Load(dir / "bad.yaml").has_value());
    // The YAML is valid here and only the first pattern is broken, so the second must still work.
    test::WriteFile(dir / "broken.yaml",
                    "user_agent_parsers:\n  - regex: '(unclosed'\n  - regex: '(Tool)/(\\d+)'\n");
    const std::optional<AgentRules> partial = AgentRules::Load(dir / "broken.yaml");
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->Classify("Tool/3").family, "Tool");

    // An object made without loading has no rules, so even a plain Firefox text stays unknown.
    const AgentClass none = AgentRules().Classify("Mozilla/5.0 Firefox/1.0");
    EXPECT_EQ(none.family, "Other");
    EXPECT_EQ(none.os, "Other");
    EXPECT_FALSE(none.robot);
}

}  // namespace
}  // namespace qv
