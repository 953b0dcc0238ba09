// The firewall's routes through the running agent against real nginx with the ModSecurity module
// and the Core Rule Set: sites with the firewall on, attacked with curl on loopback, so that the
// audit log, its listing, the exclusions and the learned advice come from ModSecurity itself.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* auditLog = "/var/log/nginx/modsec_audit.log";

// Requests CRS blocks at paranoia level 1, each by another family of rules.
const std::string sqlInjection = "/shop.php?id=1%27%20OR%20%271%27%3D%271";
const std::string pathTraversal = "/download.php?file=..%2F..%2F..%2Fetc%2Fpasswd";

std::string statusWithAgent(const std::string& host, const std::string& path,
                            const std::string& agent) {
    return runShell("curl -s -o /dev/null -w '%{http_code}' -A '" + agent + "' -H 'Host: " + host +
                    "' 'http://127.0.0.1" + path + "'")
        .output;
}

class WafRoutes : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startWebServer();
        startAgent();
        for (const char* user : {"wafone", "waftwo"}) {
            Json body = siteBody(user, std::string(user) + ".test");
            body["waf_enabled"] = true;
            mustCreateSite(body);
            waitForSite(std::string(user) + ".test");
        }
    }

    // The listing, once it holds at least `count` entries for `query`: ModSecurity writes a
    // transaction to the audit log after its answer has gone out.
    static Json logsOnce(const std::string& query, size_t count) {
        Json data;
        wait::until(std::chrono::seconds(30), [&] {
            HttpResponse r = client->get("/api/v1/waf/logs" + query);
            if (r.status != 200) return false;
            data = r.json()["data"];
            return data["entries"].size() >= count;
        });
        return data;
    }
};

TEST_F(WafRoutes, AuditLogListsWhatTheFirewallBlocked) {
    // Without the log (the module writes it at its first transaction or reload).
    shell(std::string("mv ") + auditLog + " /var/log/nginx/audit.away 2>/dev/null || true");
    HttpResponse r = client->get("/api/v1/waf/logs");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(
        r.body,
        R"({"data":{"entries":[],"total":0},"error":null,"message":"Audit-Log nicht vorhanden"})");
    shell(std::string("test -e /var/log/nginx/audit.away && mv /var/log/nginx/audit.away ") +
          auditLog + " || true");

    EXPECT_EQ(statusOf("wafone.test", sqlInjection), "403");
    EXPECT_EQ(statusOf("WafOne.test:80", pathTraversal), "403");
    EXPECT_EQ(statusWithAgent("waftwo.test", "/", "sqlmap/1.7.2#stable (https://sqlmap.org)"),
              "403");

    Json one = logsOnce("?domain=wafone.test", 1);
    ASSERT_EQ(one["total"], 1) << one.dump(2);
    const Json& sqli = one["entries"][0];
    EXPECT_EQ(sqli["host"], "wafone.test");
    EXPECT_EQ(sqli["method"], "GET");
    EXPECT_EQ(sqli["uri"], sqlInjection);
    EXPECT_EQ(sqli["client_ip"], "127.0.0.1");
    EXPECT_GE(sqli["rule_id"].get<int>(), 942000);
    EXPECT_LT(sqli["rule_id"].get<int>(), 943000);
    EXPECT_THAT(sqli["rule_msg"].get<std::string>(), HasSubstr("SQL Injection"));
    EXPECT_FALSE(sqli["severity"].get<std::string>().empty());
    EXPECT_FALSE(sqli["matched_data"].get<std::string>().empty());
    EXPECT_FALSE(sqli["timestamp"].get<std::string>().empty());

    // The Host header with its port is another host; letter case is not.
    Json all = logsOnce("", 3);
    EXPECT_EQ(all["total"], 3);
    EXPECT_EQ(all["entries"][0]["host"], "waftwo.test");  // newest first
    EXPECT_EQ(logsOnce("?domain=WAFONE.TEST&limit=0&offset=-4", 1)["total"], 1);
    EXPECT_EQ(logsOnce("?domain=waftwo.test", 1)["entries"][0]["host"], "waftwo.test");
    EXPECT_EQ(logsOnce("?q=passwd", 1)["total"], 1);

    Json paged = logsOnce("?order=asc&limit=1&offset=1", 1);
    EXPECT_EQ(paged["total"], 3);
    ASSERT_EQ(paged["entries"].size(), 1u);
    EXPECT_EQ(paged["entries"][0]["host"], "WafOne.test:80");
    EXPECT_THAT(client->get("/api/v1/waf/logs?offset=3").json()["data"]["entries"], IsEmpty());
}

}  // namespace
}  // namespace tamrel::test
