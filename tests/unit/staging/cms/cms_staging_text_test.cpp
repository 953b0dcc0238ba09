// The configuration edits and names of the CMS staging copies.
#include <gtest/gtest.h>

#include "staging/cms/cms_staging_common.hpp"
#include "staging/joomla/joomla_staging_config.hpp"

namespace tamrel::staging {
namespace {

TEST(JoomlaStagingConfig, QuotedAssignmentsOnlyAndPHPQuoting) {
    const std::string text =
        "<?php\nclass JConfig {\n\tpublic $db = 'live_db';\n\tpublic $live_site = '';\n"
        "\tpublic $offline = false;\n\tpublic $dbprefix = 'j_';\n}\n";
    // The replacement is a finished PHP literal, quotes included. Comparing the whole text shows
    // that "db" does not also match $dbprefix, which begins with the same letters.
    EXPECT_EQ(setJoomlaValue(text, "db", "'staging_1'"),
              "<?php\nclass JConfig {\n\tpublic $db = 'staging_1';\n\tpublic $live_site = '';\n"
              "\tpublic $offline = false;\n\tpublic $dbprefix = 'j_';\n}\n");
    EXPECT_EQ(setJoomlaValue(text, "live_site", *phpSingleQuoted("https://a.test/it's\\")),
              "<?php\nclass JConfig {\n\tpublic $db = 'live_db';\n"
              "\tpublic $live_site = 'https://a.test/it\\'s\\\\';\n"
              "\tpublic $offline = false;\n\tpublic $dbprefix = 'j_';\n}\n");
    // An unquoted flag stays as it is; a missing assignment is not added.
    EXPECT_EQ(setJoomlaValue(text, "offline", "'1'"), std::nullopt);
    EXPECT_EQ(setJoomlaValue("<?php\n", "live_site", "'x'"), std::nullopt);
    // The old value holds an escaped quote. Ending the match there would leave the tail s'; behind
    // and break the PHP.
    EXPECT_EQ(setJoomlaValue("$offline = 'it\\'s';", "offline", "'0'"), "$offline = '0';");
    EXPECT_EQ(phpSingleQuoted("a\nb"), std::nullopt);
}

TEST(CMSStagingNames, DomainAndDatabaseName) {
    // A domain that is given wins over the URL; an empty one is taken from the URL without scheme
    // and path, but with its port.
    EXPECT_EQ(cmsStagingDomain("", "https://staging.example.com/blog"), "staging.example.com");
    EXPECT_EQ(cmsStagingDomain("", "http://s.example.com:8080/x"), "s.example.com:8080");
    EXPECT_EQ(cmsStagingDomain("given.test", "https://other.test/"), "given.test");
    EXPECT_TRUE(stagingDatabaseName("staging_20260914103005"));
    // The first name lacks the prefix; the others have it but go on with a character that is
    // refused. A backtick would end the quoted identifier in a DROP DATABASE statement.
    for (const char* name : {"production", "staging_x;y", "staging_a-b", "staging_`"}) {
        EXPECT_FALSE(stagingDatabaseName(name)) << name;
    }
}

}  // namespace
}  // namespace tamrel::staging
