#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mailsvc/gateway/gateway_texts.hpp"
#include "mailsvc/gateway/mail_gateway.hpp"
#include "mailsvc/restricted_lists/restricted_list_rule.hpp"

namespace tamrel::mailsvc {
namespace {

std::vector<std::string> hostSettings(std::string_view hostname) {
    std::vector<std::string> named;
    for (const auto& [key, value] : gatewayPostfixSettings(hostname)) {
        if (key == "myhostname" || key == "mydomain" || key == "smtp_helo_name") {
            named.push_back(key + "=" + value);
        }
    }
    return named;
}

TEST(MailGatewayFiles, HostNameSettingsNeedAUsableNameWithADomainPart) {
    EXPECT_EQ(gatewayPostfixSettings("").size(), 17u);
    EXPECT_EQ(
        hostSettings("mx1.mail.example.test"),
        (std::vector<std::string>{"myhostname=mx1.mail.example.test", "mydomain=mail.example.test",
                                  "smtp_helo_name=mx1.mail.example.test"}));
    for (std::string_view unusable : {"mx1", "mx1.", "mx_1.example.test", "mx1.example.test\n",
                                      "-o.example.test", "a b.test"}) {
        EXPECT_TRUE(hostSettings(unusable).empty()) << unusable;
    }
}

TEST(MailGatewayFiles, AuthDropInKeepsTheMechanismsLine) {
    const std::string plain = gatewayAuthText("");
    EXPECT_TRUE(plain.starts_with("# tamrel — Dovecot SASL for Postfix\nservice auth {\n"));
    EXPECT_EQ(gatewayAuthText("x\nauth_mechanisms = plain login\n" + plain),
              "auth_mechanisms = plain login\n" + plain);
    EXPECT_EQ(gatewayAuthText("#auth_mechanisms = plain login\n"), plain);
}

TEST(MailGatewayFiles, GroupsAndCompositesFollowTheirLayout) {
    const std::vector<RspamdLocalFile>& files = rspamdFilesAfterRBL();
    const std::string& groups = files[0].text;
    EXPECT_TRUE(groups.starts_with(
        "# tamrel — Custom score overrides (stricter than rspamd defaults)\n"
        "\n"
        "group \"spf\" {\n"
        "  symbols {\n"
        "    \"R_SPF_NA\" { weight = 1.0; description = \"Missing SPF record\"; }\n"
        "    \"R_SPF_FAIL\" { weight = 8.0; description = \"SPF check failed\"; }\n"
        "  }\n"
        "}\n"
        "\n"
        "group \"dkim\" {\n"))
        << groups;
    EXPECT_TRUE(groups.ends_with(
        "group \"dnswl\" {\n"
        "  symbols {\n"
        "    \"DNSWL\" { weight = -1.0; description = \"DNS whitelist (reduced trust)\"; }\n"
        "  }\n"
        "}\n"));
    const std::string& composites = files[1].text;
    EXPECT_TRUE(composites.starts_with(
        "# tamrel — Composite rules\n"
        "# Multi-condition spam detection for sophisticated attack patterns.\n"
        "\n"
        "# Domain spoofing: own domain in From without SPF/DKIM → instant reject\n"
        "SPOOFED_OWN_DOMAIN {\n"
        "  expression = \"LOCAL_FROM & !R_SPF_ALLOW & !R_DKIM_ALLOW\";\n"
        "  score = 50.0;\n"
        "  description = \"Own domain spoofed without SPF/DKIM authentication\";\n"
        "}\n"
        "\n"
        "# No authentication at all\n"))
        << composites;
    EXPECT_TRUE(
        composites.ends_with("  score = 3.0;\n  description = \"Forged sender with "
                             "missing/weak SPF policy\";\n}\n"));
}

TEST(MailGatewayFiles, ResolverTextsCarryThePort) {
    EXPECT_NE(unboundDropInText(5353).find("\n  port: 5353\n"), std::string::npos);
    EXPECT_EQ(rspamdResolverText(53),
              "# tamrel — use local unbound resolver to avoid DNSBL rate limits\n"
              "dns {\n  nameserver = [\"127.0.0.1:53\"];\n}\n");
}

TEST(ClosedListRule, OlderRulesAreCutOut) {
    const std::string v2 =
        "-- TAMREL_RESTRICTED_LIST_BEGIN v2\nold\n-- TAMREL_RESTRICTED_LIST_END\n";
    EXPECT_EQ(stripBetween("a\n" + v2 + "b\n", "-- TAMREL_RESTRICTED_LIST_BEGIN v2",
                           "-- TAMREL_RESTRICTED_LIST_END"),
              "a\n\nb\n");
    EXPECT_EQ(stripBetween("a\n-- TAMREL_RESTRICTED_LIST_BEGIN v2\nold",
                           "-- TAMREL_RESTRICTED_LIST_BEGIN v2", "-- TAMREL_RESTRICTED_LIST_END"),
              "a\n");
    EXPECT_EQ(stripBetween("a\n", "B", "E"), "a\n");

    const std::string legacy =
        "-- tamrel: closed distribution lists\n"
        "local m = rspamd_config:add_map({url = 'x'})\n"
        "rspamd_config:register_symbol({\n"
        "  callback = function(task) end,\n"
        "})\n";
    EXPECT_EQ(stripLegacyRestrictedListRule("local a = 1\n" + legacy + "local b = 2\n"),
              "local a = 1\nlocal b = 2\n");
    EXPECT_EQ(stripLegacyRestrictedListRule("x\n-- tamrel: closed distribution lists\nno symbol"),
              "x\n");

    const std::string_view block = restrictedListRuleBlock();
    EXPECT_TRUE(block.starts_with(
        "-- TAMREL_RESTRICTED_LIST_BEGIN v2\n"
        "-- tamrel: closed distribution lists — only allowed senders may post.\n"));
    EXPECT_TRUE(block.ends_with("\n-- TAMREL_RESTRICTED_LIST_END\n"));
}

}  // namespace
}  // namespace tamrel::mailsvc
