#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mailsvc/spam/domain_spam_settings.hpp"

namespace tamrel::mailsvc {
namespace {

TEST(DomainSpamSettings, DistinctDomainsNeverShareAName) {
    std::set<std::string> names;
    for (const char* domain : {"a-b.tld", "a.b.tld", "ab.tld", "a--b.tld", "a.b-tld"}) {
        EXPECT_TRUE(names.insert(spamFileName(domain)).second) << domain;
    }
    EXPECT_EQ(spamFileName("Shop-One.Example.COM"), "shop-one_example_com");
    EXPECT_EQ(spamFileName("A.test"), spamFileName("a.TEST")) << "one domain in any case";
    EXPECT_TRUE(isSpamSettingsDomain("Shop-One.example.com"));
    for (const char* bad : {"a_b.test", "a b.test", "a/b", "a\"b", "dömain.test", "a@b"}) {
        EXPECT_FALSE(isSpamSettingsDomain(bad)) << bad;
    }
}

TEST(DomainSpamSettings, SenderListsAreOneTrimmedSenderALine) {
    EXPECT_EQ(buildSenderList("  a@x.test , ,b@y.test  "), "a@x.test\nb@y.test\n");
    EXPECT_EQ(buildSenderList(" , "), "\n");
    EXPECT_FALSE(senderListRefusal("a@x.test, @y.test , "));
    for (const std::string& bad :
         std::vector<std::string>{"a@x.test\nb@y.test", "a b@x.test", "a\"@x.test", "#a@x.test",
                                  std::string("a\0@x.test", 9), "a'@x"}) {
        EXPECT_TRUE(senderListRefusal(bad)) << bad;
    }
}

TEST(DomainSpamSettings, SettingsRuleCarriesThresholdsListsAndTheRecipient) {
    domainSpamSettingsRequest req{.Domain = "Shop-One.test",
                                  .RejectThreshold = 12,
                                  .GreylistThreshold = 4.25,
                                  .AddHeaderThreshold = 6.5};
    EXPECT_EQ(domainSettingsRule(req, false, false),
              "# Per-domain spam settings for shop-one.test — managed by tamrel\n"
              "domain_shop-one_test {\n"
              "  priority = 10;\n"
              "  apply {\n"
              "    actions {\n"
              "      reject = 12.0;\n"
              "      \"add header\" = 6.5;\n"
              "    }\n"
              "  }\n"
              "  rcpt = \"@shop-one.test\";\n"
              "}\n");
    req.GreylistEnabled = true;
    EXPECT_NE(domainSettingsRule(req, true, true)
                  .find("      greylist = 4.2;\n      \"add header\" = 6.5;\n    }\n"
                        "    TAMREL_WL_shop-one_test = -20.0;\n"
                        "    TAMREL_BL_shop-one_test = 20.0;\n  }\n"),
              std::string::npos);
    req.GreylistEnabled = false;
    req.UpstreamAntispam = true;
    EXPECT_EQ(domainSettingsRule(req, false, false),
              "# Per-domain spam settings for shop-one.test — managed by tamrel\n"
              "domain_shop-one_test {\n"
              "  priority = 10;\n"
              "  # Upstream anti-spam enabled — rspamd bypassed\n"
              "  apply {\n"
              "    actions {\n"
              "      reject = 9999.0;\n"
              "      greylist = 9999.0;\n"
              "      \"add header\" = 9999.0;\n"
              "    }\n"
              "    DMARC_POLICY_ALLOW = true;\n"
              "  }\n"
              "  rcpt = \"@shop-one.test\";\n"
              "}\n");
}

TEST(DomainSpamSettings, MultimapNamesEverySenderListItCanCarry) {
    const std::string text = rspamdMultimapText(
        {"whitelist_b_test.map", "actions.conf", "blacklist_b_test.map", "whitelist_x y.map",
         "whitelist_hand.map", "whitelist_.map", "blacklist_c.map.bak", "."});
    EXPECT_EQ(text,
              "# tamrel — per-domain sender allow/deny lists (managed, do not edit by hand)\n"
              "TAMREL_BL_b_test {\n"
              "  type = \"from\";\n"
              "  filter = \"email:addr\";\n"
              "  map = \"/etc/rspamd/local.d/blacklist_b_test.map\";\n"
              "  symbol = \"TAMREL_BL_b_test\";\n"
              "  score = 0.0;\n"
              "}\n"
              "TAMREL_WL_b_test {\n"
              "  type = \"from\";\n"
              "  filter = \"email:addr\";\n"
              "  map = \"/etc/rspamd/local.d/whitelist_b_test.map\";\n"
              "  symbol = \"TAMREL_WL_b_test\";\n"
              "  score = 0.0;\n"
              "  require_symbols = \"R_SPF_ALLOW | DMARC_POLICY_ALLOW\";\n"
              "}\n"
              "TAMREL_WL_hand {\n"
              "  type = \"from\";\n"
              "  filter = \"email:addr\";\n"
              "  map = \"/etc/rspamd/local.d/whitelist_hand.map\";\n"
              "  symbol = \"TAMREL_WL_hand\";\n"
              "  score = 0.0;\n"
              "  require_symbols = \"R_SPF_ALLOW | DMARC_POLICY_ALLOW\";\n"
              "}\n");
}

}  // namespace
}  // namespace tamrel::mailsvc
