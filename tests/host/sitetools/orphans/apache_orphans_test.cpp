// Orphaned Apache vhost files through the running agent, with Debian's apache2 running beside
// nginx (behind the sandbox's systemctl), a2ensite/a2dissite and the real configuration tests.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/site_pages.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks how the agent finds Apache vhost files whose domain the caller does not know, and how it
// removes one of them with a rollback if Apache's test fails. The suite writes the vhosts and
// starts the agent once, and all tests work on those same files. Their order matters: the listing
// needs stray.test, the failed cleanup must leave it in place, and the last test removes it for
// good.
constexpr const char* available = "/etc/apache2/sites-available/";
constexpr const char* enabled = "/etc/apache2/sites-enabled/";

// The domain goes unquoted into a shell command and a printf format, so it must be a plain host
// name. a2ensite runs only once the file has been written, and it adds the link in sites-enabled.
void writeVhost(const std::string& domain) {
    shell("printf '<VirtualHost 127.0.0.1:7080>\\n    ServerName " + domain +
          "\\n</VirtualHost>\\n' >" + available + domain + ".conf && a2ensite -q " + domain);
}

class ApacheOrphans : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // Apache has to leave port 80 to nginx, or the two could not run side by side. The port
        // must be changed before apache2 starts, and it matches the one writeVhost uses.
        shell("sed -i 's/^Listen 80$/Listen 127.0.0.1:7080/' /etc/apache2/ports.conf");
        shell("systemctl start nginx && systemctl start apache2");
        writeVhost("stray.test");
        writeVhost("known.test");
        // These are edge cases for the scan: a name that differs from the server's own default
        // only in case, a directory that ends in .conf, and a file without that ending. Only the
        // first may be listed.
        shell(std::string("cp ") + available + "000-default.conf " + available +
              "000-Default.conf && mkdir " + available + "folder.conf && : >" + available +
              "notes.txt");
        startAgent();
    }

    // Each call builds its own client with a timeout of 120 seconds, since a cleanup waits for
    // configuration tests and reloads.
    static HttpResponse post(const std::string& path, const Json& body) {
        HttpClient c(agent->baseUrl(), agent->token(), std::chrono::seconds(120));
        return c.post(path, body);
    }
    // Runs even when an ASSERT ended the test early, so simulated systemctl failures cannot leak
    // into the next one.
    void TearDown() override { clearSystemctlFailures(); }
};

TEST_F(ApacheOrphans, ListShowsFilesOfUnknownDomainsInNameOrder) {
    const long straySize = static_cast<long>(
        std::stol(runShell(std::string("stat -c %s ") + available + "stray.test.conf").output));
    // The upper-case name must still hide known.test.conf: known domains are matched without
    // regard to case, unlike the server's own default files.
    HttpResponse r = post("/api/v1/system/apache-orphans", {{"known_domains", {"KNOWN.TEST"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "OK");
    // 000-default.conf and default-ssl.conf are the server's own; 000-Default.conf is not.
    EXPECT_EQ(
        r.json()["data"],
        (Json{{{"domain", "000-Default"},
               {"available_path", "/etc/apache2/sites-available/000-Default.conf"},
               {"enabled", false},
               {"size_bytes",
                std::stol(
                    runShell(std::string("stat -c %s ") + available + "000-Default.conf").output)}},
              {{"domain", "stray.test"},
               {"available_path", "/etc/apache2/sites-available/stray.test.conf"},
               {"enabled", true},
               {"size_bytes", straySize}}}));
    auto scan = agent->waitForLog("apache orphan scan");
    ASSERT_TRUE(scan);
    EXPECT_EQ((*scan)["known_domains"], 1);
    EXPECT_EQ((*scan)["vhost_files"], 7);  // the two of Debian, the three .conf, folder, notes
    EXPECT_EQ((*scan)["orphans"], 2);

    // With nothing known, known.test joins the two orphans above, which makes three. Leaving the
    // field out is an error instead, so a malformed request cannot make every site look orphaned.
    r = post("/api/v1/system/apache-orphans", {{"known_domains", Json::array()}});
    EXPECT_EQ(r.json()["data"].size(), 3u);
    r = post("/api/v1/system/apache-orphans", Json::object());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["message"], "Invalid request body");
}

TEST_F(ApacheOrphans, FailedApacheTestPutsTheFileBack) {
    const std::string before = runShell(std::string("cat ") + available + "stray.test.conf").output;
    // A broken piece outside the site directories: Apache's test fails after the removal.
    shell("echo 'NoSuchDirective on' >/etc/apache2/conf-enabled/broken.conf");
    HttpResponse r = post("/api/v1/system/apache-orphans/cleanup", {{"domain", "stray.test"}});
    // The broken file is removed before any check, so it cannot make Apache's test fail in the
    // next test.
    shell("rm /etc/apache2/conf-enabled/broken.conf");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["message"], "Cleanup fehlgeschlagen");
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                HasSubstr("apache apache-orphan-cleanup stray.test: validation failed (rolled "
                          "back)"));
    EXPECT_EQ(runShell(std::string("cat ") + available + "stray.test.conf").output, before);
    // Restoring the file is not enough: the site was enabled before, so its link in sites-enabled
    // has to be back as well.
    EXPECT_TRUE(exists(std::string(enabled) + "stray.test.conf"));
}

TEST_F(ApacheOrphans, CleanupDisablesAndRemovesInsideTheWebServerTransaction) {
    // Remembers how many systemctl calls there were, so that callsSince returns only those made by
    // this cleanup.
    size_t calls = systemctlCalls().size();
    HttpResponse r = post("/api/v1/system/apache-orphans/cleanup", {{"domain", "stray.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"data", nullptr}, {"error", nullptr}, {"message", "OK"}}));
    EXPECT_FALSE(exists(std::string(available) + "stray.test.conf"));
    EXPECT_FALSE(exists(std::string(enabled) + "stray.test.conf"));
    // ElementsAre wants exactly these calls in this order: Apache's state is asked first, then
    // nginx is reloaded, then Apache. An extra restart or a second reload would fail here.
    EXPECT_THAT(callsSince(calls),
                ElementsAre("is-active apache2", "reload nginx", "reload apache2"));
    EXPECT_TRUE(agent->waitForLog("apache orphan cleaned up"));

    // A file already gone is no failure: the servers are still tested and reloaded.
    calls = systemctlCalls().size();
    r = post("/api/v1/system/apache-orphans/cleanup", {{"domain", "stray.test"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(callsSince(calls),
                ElementsAre("is-active apache2", "reload nginx", "reload apache2"));

    // The first name would lead out of sites-available once joined to the path. The others break
    // host name rules with an underscore and with a leading hyphen, which a command could take for
    // an option.
    for (const char* domain : {"../000-default", "a_b.test", "-x.test"}) {
        r = post("/api/v1/system/apache-orphans/cleanup", {{"domain", domain}});
        EXPECT_EQ(r.status, 400) << domain;
        EXPECT_EQ(
            r.json(),
            (Json{{"data", nullptr}, {"error", "invalid_domain"}, {"message", "Invalid domain"}}));
    }
    EXPECT_EQ(post("/api/v1/system/apache-orphans/cleanup", Json::object()).status, 400);
}

}  // namespace
}  // namespace tamrel::test
