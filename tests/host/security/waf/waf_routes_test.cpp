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

// The status nginx answers once it settles on `want`: a save reloads nginx in the background, and
// nginx parses the Core Rule Set again for every site before the new rules serve.
std::string statusSettling(const std::string& host, const std::string& path,
                           const std::string& agent, const std::string& want) {
    std::string got;
    wait::until(std::chrono::seconds(120), [&] {
        got = statusWithAgent(host, path, agent);
        return got == want;
    });
    // The answers that follow must come from the new configuration too.
    if (got == want) waitForOldNginxWorkersToStopAccepting();
    return got;
}

class WafRoutes : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startWebServer();
        startAgent();
        // A managed customer without a site, so without an exclusion file.
        shell(
            "useradd -M -d /var/www/customers/nosite nosite && mkdir -p "
            "/var/www/customers/nosite && chown nosite: /var/www/customers/nosite && "
            "chmod 0710 /var/www/customers/nosite");
        for (const char* user : {"wafone", "waftwo"}) {
            Json body = siteBody(user, std::string(user) + ".test");
            body["waf_enabled"] = true;
            mustCreateSite(body);
            waitForSite(std::string(user) + ".test");
        }
    }

    // The listing, once it counts at least `count` entries for `query`: ModSecurity writes a
    // transaction to the audit log after its answer has gone out.
    static Json logsOnce(const std::string& query, size_t count) {
        Json data;
        wait::until(std::chrono::seconds(60), [&] {
            HttpResponse r = client->get("/api/v1/waf/logs" + query);
            if (r.status != 200) return false;
            data = r.json()["data"];
            return data["total"].get<size_t>() >= count;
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

    // Each transaction is in the log before the next request: two workers may otherwise write
    // theirs in the other order.
    EXPECT_EQ(statusOf("wafone.test", sqlInjection), "403");
    logsOnce("", 1);
    EXPECT_EQ(statusOf("WafOne.test:80", pathTraversal), "403");
    logsOnce("", 2);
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

TEST_F(WafRoutes, LearnedRulesGroupTheSitesEventsByRuleAndPath) {
    EXPECT_EQ(statusOf("wafone.test", "/shop.php?id=2%27%20OR%20%272%27%3D%272"), "403");
    EXPECT_EQ(statusWithAgent("wafone.test", "/", "sqlmap/1.7.2#stable (https://sqlmap.org)"),
              "403");
    logsOnce("?domain=wafone.test", 3);

    HttpResponse r = client->get("/api/v1/waf/learned/wafone?domain=wafone.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "OK");
    Json learned = r.json()["data"]["learned"];
    ASSERT_EQ(learned.size(), 2u) << learned.dump(2);
    // Two injections on one path with other query strings are one group, listed first.
    EXPECT_EQ(learned[0]["uri"], "/shop.php");
    EXPECT_EQ(learned[0]["count"], 2);
    EXPECT_EQ(learned[0]["recommendation"], "keep");
    EXPECT_THAT(learned[0]["recommendation_reason"].get<std::string>(),
                HasSubstr("Kategorie: SQL-Injection — prüft den Request-Inhalt"));
    EXPECT_THAT(learned[0]["recommendation_reason"].get<std::string>(),
                HasSubstr("Erkannter Inhalt: „Matched Data:"));
    EXPECT_EQ(learned[0]["already_excepted"], false);
    EXPECT_EQ(learned[1]["uri"], "/");
    EXPECT_EQ(learned[1]["rule_id"], 913100);
    EXPECT_EQ(learned[1]["recommendation"], "review");
    EXPECT_THAT(learned[1]["recommendation_reason"].get<std::string>(),
                HasSubstr("Kategorie: Scanner-Erkennung"));

    // Without a domain every host's events count; a site without events has an empty list.
    EXPECT_GT(client->get("/api/v1/waf/learned/wafone").json()["data"]["learned"].size(), 2u);
    EXPECT_EQ(client->get("/api/v1/waf/learned/waftwo?domain=none.test").body,
              R"({"data":{"learned":[]},"error":null,"message":"OK"})");
}

TEST_F(WafRoutes, PerSiteRoutesAnswerOnlyForManagedCustomers) {
    const std::string invalid =
        R"({"data":null,"error":"invalid_username","message":"Ungültiger Benutzername"})";
    for (const std::string& name : {std::string("WafOne"), std::string(33, 'a')}) {
        EXPECT_EQ(client->get("/api/v1/waf/exclusions/" + name).body, invalid);
        EXPECT_EQ(client->post("/api/v1/waf/exclusions/" + name, Json::object()).body, invalid);
        EXPECT_EQ(client->get("/api/v1/waf/learned/" + name).body, invalid);
    }
    // Names of the pattern that are no customer of this agent.
    EXPECT_EQ(client->post("/api/v1/waf/exclusions/www-data", Json::object()).status, 403);
    EXPECT_EQ(client->get("/api/v1/waf/exclusions/ghost").status, 404);
    EXPECT_FALSE(exists("/etc/nginx/modsec.d/www-data_exclusions.conf"));
}

TEST_F(WafRoutes, ExclusionsAreReadAndSavedThroughTheWriter) {
    const std::string path = "/etc/nginx/modsec.d/nosite_exclusions.conf";
    HttpResponse r = client->get("/api/v1/waf/exclusions/nosite");
    EXPECT_EQ(r.body, R"({"data":{"rule_ids":[],"paranoia_level":1,"detection_only":false,)"
                      R"("scoped_exceptions":[],"app_presets":[],"path":")" +
                          path + R"("},"error":null,"message":"Keine Ausnahmen konfiguriert"})");

    r = client->post("/api/v1/waf/exclusions/nosite", Json::object());
    EXPECT_EQ(r.body, R"({"data":{"rule_ids":null,"scoped_exceptions":null,"app_presets":null,)"
                      R"("path":")" +
                          path +
                          R"("},"error":null,"message":"Ausnahmen gespeichert und Webserver neu )"
                          R"(geladen"})");
    EXPECT_EQ(fileText(path),
              "# ModSecurity per-site WAF config — managed by tamrel Sitedesk\n"
              "# DO NOT EDIT MANUALLY\n\n# Paranoia level\n"
              "SecAction \"id:900110,phase:1,pass,nolog,setvar:tx.paranoia_level=1\"\n\n");
    EXPECT_EQ(modeOf(path), 0644u);

    Json body = {{"rule_ids", {920350, 942100}},
                 {"paranoia_level", 9},
                 {"scoped_exceptions",
                  {{{"rule_id", 930120},
                    {"uri", "/wp-admin/\"x\"\nSecRuleEngine Off"},
                    {"description", "Editor\\ speichert"},
                    {"added_at", "2026-12-01 10:00:00"}},
                   {{"rule_id", 0}, {"uri", "/skipped"}}}},
                 {"app_presets", {"wordpress", "drupal"}}};
    r = client->post("/api/v1/waf/exclusions/nosite", body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["app_presets"], Json({"wordpress", "drupal"}));
    EXPECT_EQ(r.json()["data"]["scoped_exceptions"].size(), 2u);

    Json read = client->get("/api/v1/waf/exclusions/nosite").json();
    EXPECT_EQ(read["message"], "OK");
    EXPECT_EQ(read["data"]["rule_ids"], Json({920350, 942100}));
    EXPECT_EQ(read["data"]["paranoia_level"], 4);
    EXPECT_EQ(read["data"]["app_presets"], Json({"wordpress"}));
    EXPECT_EQ(
        read["data"]["scoped_exceptions"],
        Json::parse(R"([{"rule_id":930120,"uri":"/wp-admin/'x' SecRuleEngine Off",)"
                    R"("description":"Editor speichert","added_at":"2026-12-01 10:00:00"}])"));
    EXPECT_EQ(fileText(path).find("\nSecRuleEngine Off"), std::string::npos);

    // A NUL in a text and a body of the wrong shape change nothing.
    const std::string before = fileText(path);
    Json nul = {{"scoped_exceptions", {{{"rule_id", 1}, {"uri", std::string("/a\0b", 4)}}}}};
    r = client->post("/api/v1/waf/exclusions/nosite", nul);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("holds a NUL"));
    r = client->post("/api/v1/waf/exclusions/nosite", Json{{"rule_ids", "942100"}});
    EXPECT_EQ(r.body, R"({"data":null,"error":"invalid_body","message":"Ungültiger Payload"})");
    EXPECT_EQ(fileText(path), before);
}

TEST_F(WafRoutes, ASaveNginxRefusesLeavesThePreviousFile) {
    const std::string path = "/etc/nginx/modsec.d/wafone_exclusions.conf";
    const std::string before = fileText(path);
    HttpResponse r = client->post("/api/v1/waf/exclusions/wafone", Json{{"rule_ids", {-5}}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"], "write_error");
    EXPECT_THAT(r.json()["message"].get<std::string>(),
                ::testing::StartsWith("nginx waf exclusions wafone: validation failed (rolled "
                                      "back): "));
    EXPECT_EQ(fileText(path), before);
    EXPECT_EQ(runShell("nginx -t").status, 0);
}

TEST_F(WafRoutes, ExclusionsChangeWhatTheFirewallBlocks) {
    const std::string scanner = "sqlmap/1.7.2#stable (https://sqlmap.org)";
    auto save = [](const Json& body) {
        HttpResponse r = client->post("/api/v1/waf/exclusions/waftwo", body);
        ASSERT_EQ(r.status, 200) << r.body;
    };
    ASSERT_EQ(statusWithAgent("waftwo.test", "/", scanner), "403");

    // The rule removed for the whole site: served everywhere, and marked in the advice.
    save(Json{{"rule_ids", {913100}}});
    EXPECT_EQ(statusSettling("waftwo.test", "/", scanner, "200"), "200");
    EXPECT_EQ(statusWithAgent("waftwo.test", "/index.html?page=2", scanner), "200");
    Json learned =
        client->get("/api/v1/waf/learned/waftwo?domain=waftwo.test").json()["data"]["learned"];
    bool marked = false;
    for (const Json& group : learned) {
        if (group["rule_id"] == 913100) marked = group["already_excepted"].get<bool>();
    }
    EXPECT_TRUE(marked) << learned.dump(2);

    // Removed for one path only: that path is served, another is blocked again.
    save(Json{{"scoped_exceptions", {{{"rule_id", 913100}, {"uri", "/index.html"}}}}});
    EXPECT_EQ(statusSettling("waftwo.test", "/other.php", scanner, "403"), "403");
    EXPECT_EQ(statusWithAgent("waftwo.test", "/index.html", scanner), "200");

    // Detection only: served, and still logged.
    save(Json{{"detection_only", true}});
    EXPECT_EQ(statusSettling("waftwo.test", "/other.php", scanner, "404"), "404");
    size_t seen = logsOnce("?domain=waftwo.test", 0)["total"].get<size_t>();
    EXPECT_EQ(statusWithAgent("waftwo.test", "/?id=1%27%20OR%20%271%27%3D%271", scanner), "200");
    EXPECT_GT(logsOnce("?domain=waftwo.test", seen + 1)["total"].get<size_t>(), seen);
}

}  // namespace
}  // namespace tamrel::test
