// The site health report through the agent's route: PHP fatal errors, 5xx answers, the slow log,
// the customer's own PHP-FPM master as the sandbox's systemctl reports it, the quota report of
// the repquota fake, and logs a customer replaced by links or a FIFO, which are never read.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

// The repquota fake takes its report from here; renaming the file away makes it fail.
const std::string quotaReport = "/run/sandbox/quota/report";

std::string repeat(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// The number goes into the second, the function name and the line, so different numbers give
// distinct messages and equal ones give identical text. There is no newline at the end, which lets
// the result serve both as log content and as expected value.
std::string fatal(int n) {
    return fmt::format(
        "[15-Dec-2026 03:00:{:02}] PHP Fatal error:  Uncaught Error: call to "
        "undefined function f{}() in /var/www/customers/web2/public_html/x.php:{}",
        n, n, n);
}

const std::string okLine =
    R"(203.0.113.1 - - [10/Oct/2026:10:00:00 +0000] "GET / HTTP/1.1" 200 512 "-" "Mozilla/5.0" 300)"
    "\n";

class SiteDiagnosticsTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        const std::string logs1 = "/var/log/tamrel-sites/web1/";
        // One warning, which must not count, and twelve copies of the same fatal error. Their two
        // leading blanks are missing in the expected answer, so the agent has to trim the lines.
        put(logs1 + "php_errors.log",
            "[15-Dec-2026 02:59:00] PHP Warning:  Undefined variable $x\n" +
                repeat("  " + fatal(1) + "\n", 12));
        // 118 + 2 = 120 lines, of which just the 502 is a server error; the 404 must not be
        // counted as one.
        put(logs1 + "shop.example.access.log",
            repeat(okLine, 118) +
                R"(203.0.113.1 - - [10/Oct/2026:10:00:00 +0000] "GET /a HTTP/1.1" 502 0 "-" "-" 1)"
                "\n"
                R"(203.0.113.1 - - [10/Oct/2026:10:00:00 +0000] "GET /b HTTP/1.1" 404 0 "-" "-" 1)"
                "\n");
        // Three entries, each opened by its header line. The later two have no stack, so the count
        // can't rest on stack lines, and the last script named is c.php.
        put(logs1 + "php_slow.log",
            "\n[15-Dec-2026 03:00:01]  [pool web1] pid 4711\n"
            "script_filename = /var/www/customers/web1/public_html/a.php\n"
            "[0x00007f3a] sleep() /var/www/customers/web1/public_html/a.php:3\n"
            "\n[15-Dec-2026 03:00:02]  [pool web1] pid 4712\n"
            "script_filename = /var/www/customers/web1/public_html/b.php\n"
            "\n[15-Dec-2026 03:00:03]  [pool web1] pid 4713\n"
            "script_filename = /var/www/customers/web1/public_html/c.php\n");
        // Own master: the pool file, and a master the sandbox's systemctl sees alive (the test).
        put("/etc/tamrel/fpm/web1/pool.conf", "[web1]\n");
        // The test's own process id belongs to a process that is alive for as long as the tests
        // run.
        put("/run/tamrel/web1/php-fpm.pid", std::to_string(::getpid()));

        // Seven distinct fatal lines, the newest 400 bytes long; a pool file without a master.
        std::string seven;
        for (int i = 1; i <= 6; ++i) seven += fatal(i) + "\n";
        std::string longLine = fatal(7);
        // The padding brings the line to exactly 400 bytes. The message has to stay shorter than
        // that, as the subtraction is unsigned and would wrap.
        longLine += std::string(400 - longLine.size(), 'z');
        put("/var/log/tamrel-sites/web2/php_errors.log", seven + longLine + "\n");
        put("/etc/tamrel/fpm/web2/pool.conf", "[web2]\n");

        // web3's logs are links to web1's, a FIFO and a device.
        shell(
            "mkdir -p /var/log/tamrel-sites/web3 && cd /var/log/tamrel-sites/web3"
            " && ln -s /var/log/tamrel-sites/web1/php_errors.log php_errors.log"
            " && mkfifo php_slow.log"
            " && ln -s /dev/urandom shop.example.access.log");

        // web2's row has one column more than web1's: "6days" stands between the block and inode
        // numbers. Read by fixed position, its inode figures would be shifted by one.
        put(quotaReport,
            "*** Report for user quotas on device /dev/vda1\n"
            "Block grace time: 7days; Inode grace time: 7days\n"
            "User            used    soft    hard  grace    used  soft  hard  grace\n"
            "----------------------------------------------------------------------\n"
            "web1      --    2048       0       0             10     0     0\n"
            "web2      +-  2100000 1048576 2097152  6days     40    50    60\n");
        startAgent();
    }

    // Only for requests that should succeed: each answer has to be 200 with "OK" and no error. A
    // miss is recorded without ending the test.
    static Json diagnose(const std::string& user, const std::string& domain) {
        HttpResponse r = client->post("/api/v1/system/site-diagnostics",
                                      {{"username", user}, {"domain", domain}});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["message"], "OK") << r.body;
        EXPECT_EQ(r.json()["error"], nullptr) << r.body;
        return r.json()["data"];
    }
};

TEST_F(SiteDiagnosticsTest, HealthOfASite) {
    HttpResponse r = client->post("/api/v1/system/site-diagnostics",
                                  {{"username", "web1"}, {"domain", "shop.example"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole answer is compared as text below, so the fields must be set in the order in which
    // the agent writes them.
    Json expected = Json::object();
    expected["fpm_unit_exists"] = true;
    expected["fpm_active"] = true;
    // All twelve occurrences count, but the sample holds each distinct message once, so it has a
    // single entry.
    expected["php_fatal_count"] = 12;
    expected["php_fatal_last"] = fatal(1);
    expected["php_fatal_sample"] = {fatal(1)};
    expected["http_5xx_count"] = 1;
    expected["http_lines"] = 120;
    expected["slowlog_count"] = 3;
    expected["slowlog_last"] = "/var/www/customers/web1/public_html/c.php";
    expected["disk_quota_active"] = true;
    expected["disk_used_kb"] = 2048;
    // A limit of 0 in the report means that none is set; the quota still counts as active because
    // the customer has a row.
    expected["disk_limit_kb"] = 0;
    expected["inode_used"] = 10;
    expected["inode_limit"] = 0;
    EXPECT_EQ(r.body, Json({{"data", expected}, {"error", nullptr}, {"message", "OK"}}).dump());
}

TEST_F(SiteDiagnosticsTest, SevenFatalsAndAnInactiveMaster) {
    Json data = diagnose("web2", "example");
    // The pool file alone makes the unit exist; with no pid file for web2 its master counts as
    // inactive.
    EXPECT_TRUE(data["fpm_unit_exists"]);
    EXPECT_FALSE(data["fpm_active"]);
    EXPECT_EQ(data["php_fatal_count"], 7);
    // A message is cut to 300 bytes and given an ellipsis, which takes three bytes in UTF-8, hence
    // the size of 303 below.
    std::string cut = fatal(7) + std::string(300 - fatal(7).size(), 'z') + "…";
    // The sample runs from the newest message back and stops at five, so the first two of the
    // seven are left out although they are counted.
    EXPECT_EQ(data["php_fatal_sample"], Json({cut, fatal(6), fatal(5), fatal(4), fatal(3)}));
    EXPECT_EQ(data["php_fatal_last"].get<std::string>().size(), 303u);
    // Over its soft limit: the grace period is skipped.
    EXPECT_TRUE(data["disk_quota_active"]);
    EXPECT_EQ(data["disk_used_kb"], 2100000);
    // The limit is the hard one, 2097152, not the soft 1048576; the same goes for the inodes, 60
    // and not 50.
    EXPECT_EQ(data["disk_limit_kb"], 2097152);
    EXPECT_EQ(data["inode_used"], 40);
    EXPECT_EQ(data["inode_limit"], 60);
}

TEST_F(SiteDiagnosticsTest, SharedPoolCustomerWithoutLogsOrQuota) {
    // This customer has no pool file of its own, so the agent must not call systemctl at all. The
    // calls are counted from here, as earlier tests may have made some.
    size_t before = systemctlCalls().size();
    Json data = diagnose("ab", "example");
    EXPECT_EQ(callsSince(before), std::vector<std::string>{});
    // Without fatal errors the sample is null, not an empty array. Comparing the text also pins
    // the order of the fields.
    EXPECT_EQ(data.dump(),
              R"({"fpm_unit_exists":false,"fpm_active":false,"php_fatal_count":0,)"
              R"("php_fatal_last":"","php_fatal_sample":null,"http_5xx_count":0,"http_lines":0,)"
              R"("slowlog_count":0,"slowlog_last":"","disk_quota_active":false,"disk_used_kb":0,)"
              R"("disk_limit_kb":0,"inode_used":0,"inode_limit":0})");

    // repquota failing (no quota files) is no error either.
    std::filesystem::rename(quotaReport, quotaReport + ".off");
    data = diagnose("web1", "shop.example");
    // The report is put back before the checks, so that the other tests find it whatever the
    // outcome. The other findings must survive the missing quota, here the twelve fatal errors.
    std::filesystem::rename(quotaReport + ".off", quotaReport);
    EXPECT_FALSE(data["disk_quota_active"]);
    EXPECT_EQ(data["php_fatal_count"], 12);
}

TEST_F(SiteDiagnosticsTest, LinkedAndSpecialLogsAreNotRead) {
    // Had the link been followed, web1's twelve fatal errors would appear here. Opening the FIFO
    // could block the request, and reading the device would never reach an end.
    Json data = diagnose("web3", "shop.example");
    EXPECT_EQ(data["php_fatal_count"], 0);
    EXPECT_EQ(data["php_fatal_sample"], nullptr);
    EXPECT_EQ(data["slowlog_count"], 0);
    EXPECT_EQ(data["http_lines"], 0);
}

TEST_F(SiteDiagnosticsTest, Refusals) {
    struct Case {
        std::string body;
        const char* error;
        const char* message;
    };
    // Broken JSON and a field of the wrong type are errors of the body. A missing field is instead
    // reported like a malformed one, under the name of that field.
    const Case cases[] = {
        {"{not json", "invalid_body", "Ungültige Anfrage"},
        {R"({"username":7,"domain":"example"})", "invalid_body", "Ungültige Anfrage"},
        {R"({"domain":"example"})", "invalid_username", "Ungültiger Benutzername"},
        {R"({"username":"Web1","domain":"example"})", "invalid_username",
         "Ungültiger Benutzername"},
        {R"({"username":"../web1","domain":"example"})", "invalid_username",
         "Ungültiger Benutzername"},
        {R"({"username":"web1"})", "invalid_domain", "Ungültige Domain"},
        {R"({"username":"web1","domain":""})", "invalid_domain", "Ungültige Domain"},
        {R"({"username":"web1","domain":"../../web2/logs/x"})", "invalid_domain",
         "Ungültige Domain"},
    };
    for (const Case& c : cases) {
        // The body is sent as raw text, because one of the cases isn't valid JSON and could not be
        // built as a Json value.
        HttpResponse r = client->send({.method = "POST",
                                       .path = "/api/v1/system/site-diagnostics",
                                       .body = c.body,
                                       .contentType = "application/json"});
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.json(), Json({{"data", nullptr}, {"error", c.error}, {"message", c.message}}))
            << c.body;
    }
}

}  // namespace
}  // namespace tamrel::test
