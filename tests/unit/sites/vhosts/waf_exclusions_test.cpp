#include "sites/vhosts/waf_exclusions.hpp"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"

namespace tamrel::sites {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* header =
    "# ModSecurity per-site WAF config — managed by tamrel Sitedesk\n"
    "# DO NOT EDIT MANUALLY\n\n"
    "# Paranoia level\n";

TEST(WafExclusionFile, DefaultAndLevels) {
    EXPECT_EQ(renderExclusionFile({.paranoiaLevel = 1}, "now"),
              std::string(header) +
                  "SecAction \"id:900110,phase:1,pass,nolog,setvar:tx.paranoia_level=1\"\n\n");
    EXPECT_THAT(renderExclusionFile({.paranoiaLevel = 0}, "now"), HasSubstr("paranoia_level=1\""));
    EXPECT_THAT(renderExclusionFile({.paranoiaLevel = 7}, "now"), HasSubstr("paranoia_level=4\""));
}

TEST(WafExclusionFile, PresetsExceptionsAndRoundTrip) {
    WafExclusionSettings s{
        .ruleIDs = {942100, 942100, 920350},
        .paranoiaLevel = 2,
        .detectionOnly = true,
        .exceptions = {{941100, "/wp-admin/post.php", "editor \"posts\"\nline", ""},
                       {0, "/skipped", "", ""},
                       {941110, "  \\ ", "", ""},
                       {942200, "/api", "x", "2024-05-01 10:00:00"}},
        .presets = {"wordpress", "drupal"},
    };
    std::string text = renderExclusionFile(s, "2026-01-02 03:04:05");
    EXPECT_THAT(text, HasSubstr("# Detection-only (log, don't block) — per-site override\n"
                                "SecRuleEngine DetectionOnly\n\n"));
    EXPECT_THAT(text, HasSubstr("SecRuleRemoveById 942100\nSecRuleRemoveById 942100\n"
                                "SecRuleRemoveById 920350\n\n"));
    EXPECT_THAT(text, HasSubstr("SecAction \"id:900120,phase:1,pass,nolog,setvar:"
                                "tx.crs_exclusions_wordpress=1\"\n\n"));
    EXPECT_THAT(text, Not(HasSubstr("drupal")));
    EXPECT_THAT(text, HasSubstr("# WAF-EXCEPTION rule_id=941100 uri=\"/wp-admin/post.php\" "
                                "desc=\"editor 'posts' line\" added=\"2026-01-02 03:04:05\"\n"
                                "SecRule REQUEST_FILENAME \"@streq /wp-admin/post.php\" "
                                "\"id:5000000,phase:1,pass,nolog,ctl:ruleRemoveById=941100\"\n\n"));
    EXPECT_THAT(text, HasSubstr("\"id:5000001,phase:1,pass,nolog,ctl:ruleRemoveById=942200\""));

    const std::string path = "/tmp/waf-exclusions-" + std::to_string(::getpid()) + ".conf";
    ASSERT_TRUE(fs::writeFileAtomic(path, text, 0644));
    WafExclusionRead read = readExclusionFile(path);
    ::unlink(path.c_str());
    EXPECT_FALSE(read.error);
    EXPECT_THAT(read.settings.ruleIDs, ElementsAre(942100, 942100, 920350));
    EXPECT_EQ(read.settings.paranoiaLevel, 2);
    EXPECT_TRUE(read.settings.detectionOnly);
    EXPECT_THAT(read.settings.presets, ElementsAre("wordpress"));
    ASSERT_EQ(read.settings.exceptions.size(), 2u);
    EXPECT_EQ(read.settings.exceptions[0].Description, "editor 'posts' line");
    EXPECT_EQ(read.settings.exceptions[0].AddedAt, "2026-01-02 03:04:05");
    EXPECT_EQ(read.settings.exceptions[1].URI, "/api");

    // Only the comment line of an unknown preset; no file, level 0 and "not found".
    EXPECT_THAT(renderExclusionFile({.paranoiaLevel = 1, .presets = {"joomla"}}, "now"),
                HasSubstr("built-in exclusion rules\n\n"));
    WafExclusionRead missing = readExclusionFile("/nonexistent/waf.conf");
    ASSERT_TRUE(missing.error);
    EXPECT_TRUE(errorIs(*missing.error, ErrorCode::notFound));
    EXPECT_EQ(missing.settings.paranoiaLevel, 0);
}

TEST(WafExclusionFile, ReaderIgnoresOtherForms) {
    const std::string path = "/tmp/waf-forms-" + std::to_string(::getpid()) + ".conf";
    ASSERT_TRUE(fs::writeFileAtomic(path,
                                    "SecRuleRemoveById 1 2\nSecRuleRemoveById 7\n"
                                    "# WAF-EXCEPTION rule_id=x uri=\"/a\" desc=\"\"\n"
                                    "# WAF-EXCEPTION rule_id=5 uri=\"/b\" desc=\"d\"\n"
                                    "setvar:tx.paranoia_level=3\n",
                                    0644));
    WafExclusionRead read = readExclusionFile(path);
    ::unlink(path.c_str());
    EXPECT_THAT(read.settings.ruleIDs, ElementsAre(7));
    ASSERT_EQ(read.settings.exceptions.size(), 1u);
    EXPECT_EQ(read.settings.exceptions[0].AddedAt, "");
    EXPECT_EQ(read.settings.paranoiaLevel, 3);
    EXPECT_EQ(sanitizeWAFText("  a\"b\\c\r\nd "), "a'bc  d");
}

}  // namespace
}  // namespace tamrel::sites
