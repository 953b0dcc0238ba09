// PUT /api/v1/sites/:username/reconfigure through the running agent, on sites created through the
// API, against real nginx (with ModSecurity), PHP-FPM, Apache and useradd: each result passes
// "nginx -t" and serves; what nginx refuses and what the checks refuse leaves the host as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "runtimes/phpfpm/customer_fpm_assets.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/nginx_workers.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A PHP page that prints the user it runs as and the settings its pool gives it.
void placeProbe(const std::string& user, const std::string& docRoot) {
    shell(
        "printf '%s' '<?php echo json_encode([\"user\" => posix_getpwuid(posix_geteuid())"
        "[\"name\"], \"memory_limit\" => ini_get(\"memory_limit\"), \"max_input_vars\" => "
        "ini_get(\"max_input_vars\"), \"display_errors\" => ini_get(\"display_errors\")]);' >" +
        docRoot + "/probe.php && chown " + user + ":" + user + " " + docRoot + "/probe.php");
}

Json probe(const std::string& host) {
    return Json::parse(page(host, "/probe.php"), nullptr, false);
}

// What the probe printed once nginx serves it (nginx reloads in the background).
Json waitForProbe(const std::string& host) {
    Json j;
    if (wait::until(std::chrono::seconds(120), [&] { return (j = probe(host)).is_object(); })) {
        waitForOldNginxWorkersToStopAccepting();
        return j;
    }
    ADD_FAILURE() << host << " does not run PHP: " << page(host, "/probe.php");
    return nullptr;
}

// The body of a reconfiguration that keeps a site created with siteBody as it is.
Json sameSite(const std::string& domain) {
    return Json{{"domain", domain},
                {"document_root", "public_html"},
                {"php_version", "8.2"},
                {"perf_opcache_enabled", true}};
}

class SiteReconfigure : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        // The own masters run from these, as on a server after the agent's start-up.
        runtimes::EnsureFPMTemplateAssets();
        startWebServer();
        startAgent();
    }

    void TearDown() override { ::unlink(systemctlFailPath); }

    static HttpResponse reconfigure(const std::string& user, const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
        return slow.put("/api/v1/sites/" + user + "/reconfigure", body);
    }

    static Json reconfigured(const std::string& user, const Json& body) {
        HttpResponse r = reconfigure(user, body);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["message"], "Site reconfigured successfully");
        return r.json()["data"];
    }
};

TEST_F(SiteReconfigure, DomainAliasesRootAndPHPSettings) {
    mustCreateSite(siteBody("alice", "alice.test"));
    Json body = sameSite("alice.example");
    body["old_domain"] = "alice.test";
    body["aliases"] = {"www.alice.example"};
    body["document_root"] = "site/public";
    body["php_settings_provided"] = true;
    body["php_memory_limit"] = "512M";
    body["php_max_input_vars"] = 3000;
    body["php_display_errors"] = true;
    Json data = reconfigured("alice", body);
    EXPECT_EQ(data, (Json{{"document_root", "/var/www/customers/alice/site/public"},
                          {"php_version", "8.2"},
                          {"app_type", "php"}}));

    EXPECT_FALSE(exists("/etc/nginx/sites-enabled/alice-alice.test.conf"));
    EXPECT_THAT(fileText("/etc/nginx/sites-enabled/alice-alice.example.conf"),
                HasSubstr("root /var/www/customers/alice/site/public;"));
    expectNginxAccepts();
    for (const char* dir :
         {"/var/www/customers/alice/site", "/var/www/customers/alice/site/public"}) {
        EXPECT_EQ(modeOf(dir), 0755u) << dir;
        EXPECT_EQ(runShell(std::string("stat -c %U ") + dir).output, "alice\n") << dir;
    }
    placeProbe("alice", homeOf("alice") + "/site/public");
    Json ini = waitForProbe("www.alice.example");
    EXPECT_EQ(ini["user"], "alice");
    EXPECT_EQ(ini["memory_limit"], "512M");
    EXPECT_EQ(ini["max_input_vars"], "3000");
    EXPECT_EQ(ini["display_errors"], "1");
    EXPECT_EQ(statusOf("alice.test", "/probe.php"), statusOf("unknown.test", "/probe.php"));

    // Settings not sent are read back from the pool: the memory limit stays although a value
    // came without "php_settings_provided"; OPcache follows the request on every call.
    body = sameSite("alice.example");
    body["document_root"] = "site/public";
    body["php_memory_limit"] = "1G";
    body["perf_opcache_enabled"] = false;
    reconfigured("alice", body);
    const std::string pool = fileText("/etc/tamrel/fpm/alice/pool.conf") +
                             fileText("/etc/php/8.2/fpm/pool.d/alice.conf");
    EXPECT_THAT(pool, HasSubstr("php_admin_value[memory_limit] = 512M\n"));
    EXPECT_THAT(pool, HasSubstr("php_admin_flag[opcache.enable] = off\n"));
    EXPECT_THAT(pool, HasSubstr("pm.max_children = 10\n"));
    waitForPage("alice.example", "/probe.php", R"("display_errors":"1")");
    EXPECT_EQ(probe("alice.example")["memory_limit"], "512M");
    EXPECT_EQ(probe("alice.example")["display_errors"], "1");
}

TEST_F(SiteReconfigure, HandlerAndApplicationType) {
    mustCreateSite(siteBody("bob", "bob.test"));
    placeProbe("bob", homeOf("bob") + "/public_html");

    Json body = sameSite("bob.test");
    body["php_handler"] = "apache";
    reconfigured("bob", body);
    EXPECT_THAT(fileText("/etc/nginx/sites-enabled/bob-bob.test.conf"),
                HasSubstr("proxy_pass http://127.0.0.1:7080;"));
    EXPECT_TRUE(exists("/etc/apache2/sites-enabled/bob.test.conf"));
    expectNginxAccepts();
    EXPECT_EQ(runShell("apachectl configtest").status, 0);
    EXPECT_EQ(waitForProbe("bob.test")["user"], "bob");
    // Apache writes the access line after the response has gone out; and until nginx's workers
    // have taken up the reloaded vhost, a probe may still be answered the way before, so the
    // probe is asked again until Apache has logged one.
    const std::string accessLog = "/var/www/customers/bob/logs/bob.test.apache-access.log";
    wait::until(std::chrono::seconds(120), [&, tries = 0]() mutable {
        if (fileText(accessLog).find("GET /probe.php") != std::string::npos) return true;
        if (++tries % 10 == 0) probe("bob.test");
        return false;
    });
    EXPECT_THAT(fileText(accessLog), HasSubstr("GET /probe.php"));

    // No handler sent: the site stays behind Apache.
    reconfigured("bob", sameSite("bob.test"));
    EXPECT_THAT(fileText("/etc/nginx/sites-enabled/bob-bob.test.conf"),
                HasSubstr("proxy_pass http://127.0.0.1:7080;"));

    body["php_handler"] = "fpm";
    // Apache's answers and PHP-FPM's read alike: no worker of the Apache configuration may
    // take the probe below.
    const unsigned long long beforeFpm = ticksSinceBoot();
    reconfigured("bob", body);
    waitForNginxWorkersStartedAfter(beforeFpm);
    EXPECT_FALSE(exists("/etc/apache2/sites-available/bob.test.conf"));
    EXPECT_FALSE(exists("/etc/apache2/sites-enabled/bob.test.conf"));
    EXPECT_THAT(fileText("/etc/nginx/sites-enabled/bob-bob.test.conf"),
                Not(HasSubstr("127.0.0.1:7080")));
    expectNginxAccepts();
    shell("truncate -s 0 /var/www/customers/bob/logs/bob.test.apache-access.log");
    EXPECT_EQ(waitForProbe("bob.test")["user"], "bob");
    EXPECT_EQ(fileText("/var/www/customers/bob/logs/bob.test.apache-access.log"), "");

    // A Node.js application: the pools go, the unit comes, nginx proxies to the port.
    body = sameSite("bob.test");
    body["app_type"] = "nodejs";
    body["app_port"] = 3000;
    body["app_command"] = "node server.js";
    EXPECT_EQ(reconfigured("bob", body)["app_type"], "nodejs");
    EXPECT_FALSE(exists("/etc/tamrel/fpm/bob"));
    EXPECT_FALSE(exists("/etc/php/8.2/fpm/pool.d/bob.conf"));
    EXPECT_TRUE(exists("/etc/systemd/system/app-bob.service"));
    EXPECT_THAT(fileText("/etc/nginx/sites-enabled/bob-bob.test.conf"),
                HasSubstr("127.0.0.1:3000"));
    expectNginxAccepts();

    // Back to PHP: the unit goes, the pool comes back and serves.
    reconfigured("bob", sameSite("bob.test"));
    EXPECT_FALSE(exists("/etc/systemd/system/app-bob.service"));
    EXPECT_EQ(waitForProbe("bob.test")["user"], "bob");
}

// A change of branch, shown with a pool directory of a second branch whose PHP-FPM is not there:
// the old branch's pool and the own master go, the new pool is refused by its (missing) master
// and warned about, and the way back serves again.
TEST_F(SiteReconfigure, BranchChangeAndMissingBranch) {
    mustCreateSite(siteBody("gina", "gina.test"));
    placeProbe("gina", homeOf("gina") + "/public_html");
    shell("mkdir -p /etc/php/8.3/fpm/pool.d");
    Json body = sameSite("gina.test");
    body["php_version"] = "8.3";
    body["old_php_version"] = "8.2";
    Json data = reconfigured("gina", body);
    EXPECT_EQ(data["php_version"], "8.3");
    ASSERT_TRUE(data.contains("warnings")) << data;
    EXPECT_THAT(data["warnings"][0].get<std::string>(), StartsWith("PHP-FPM: php-fpm8.3 "));
    EXPECT_FALSE(exists("/etc/tamrel/fpm/gina"));
    EXPECT_FALSE(exists("/etc/php/8.2/fpm/pool.d/gina.conf"));
    EXPECT_FALSE(exists("/etc/php/8.3/fpm/pool.d/gina.conf"));
    EXPECT_THAT(fileText("/etc/nginx/sites-enabled/gina-gina.test.conf"),
                HasSubstr("php8.3-fpm-gina.sock"));
    expectNginxAccepts();

    // Not installed: the highest installed branch serves, with the notice.
    shell("rm -r /etc/php/8.3");
    body["php_version"] = "8.4";
    body["old_php_version"] = "8.3";
    data = reconfigured("gina", body);
    EXPECT_EQ(data["php_version"], "8.2");
    EXPECT_EQ(data["warnings"],
              Json::array({"PHP 8.4 ist nicht installiert – 8.2 wird verwendet."}));
    EXPECT_EQ(waitForProbe("gina.test")["user"], "gina");
}

TEST_F(SiteReconfigure, RefusalsLeaveTheHostAsItWas) {
    mustCreateSite(siteBody("carol", "carol.test"));
    mustCreateSite(siteBody("dave", "dave.test"));
    const std::vector<std::string> roots = {"/etc/nginx", "/etc/apache2", "/etc/php", "/etc/tamrel",
                                            "/var/www/customers/carol/public_html"};
    const auto before = hostState(roots);

    // nginx refuses the result, with and without a change of domain.
    const std::string broken = "/etc/nginx/conf.d/zz-broken.conf";
    ASSERT_TRUE(fs::writeFileAtomic(broken, "no_such_directive on;\n", 0644));
    // The worker count site creation gave the pool, so that the pool is rewritten byte for byte.
    Json same = sameSite("carol.test");
    same["php_workers"] = 5;
    for (const char* domain : {"carol.example", "carol.test"}) {
        Json body = same;
        body["domain"] = domain;
        body["old_domain"] = "carol.test";
        HttpResponse r = reconfigure("carol", body);
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_EQ(r.json()["message"],
                  "Reconfigure abgebrochen — nginx-Configuration zurückgerollt");
        EXPECT_THAT(r.json()["error"].get<std::string>(),
                    StartsWith(std::string("nginx reconfigure carol ") + domain +
                               ": validation failed (rolled back): "));
    }
    ::unlink(broken.c_str());
    auto after = hostState(roots);
    after.erase(broken);
    EXPECT_THAT(changedPaths(before, after), ::testing::IsEmpty());
    waitForSite("carol.test");

    auto with = [](Json body, const char* key, Json value) {
        body[key] = std::move(value);
        return body;
    };
    const Json& base = same;
    Json subdomain = {{"full_name", "shop.carol.test"},
                      {"document_root", "/var/www/customers/carol/shop"}};
    struct Case {
        Json body;
        std::string error;
    };
    const Case cases[] = {
        {with(base, "document_root", "/var/www/customers/dave/public_html"),
         "document_root must be inside /var/www/customers/carol"},
        {with(base, "aliases", {"www.carol.test\" ; x"}),
         "invalid alias: \"www.carol.test\\\" ; x\""},
        {with(base, "allow_ips", {"1.2.3.4; deny all"}),
         "invalid allow list entry: \"1.2.3.4; deny all\""},
        {with(base, "subdomains", {with(subdomain, "full_name", "../../etc/x")}),
         "invalid subdomain: \"../../etc/x\""},
        {with(base, "subdomains", {with(subdomain, "php_version", "8.2 x")}),
         "invalid subdomain php_version: \"8.2 x\""},
        {with(base, "subdomains", {with(subdomain, "document_root", "/var/www/customers/dave/x")}),
         "subdomain document_root must be inside /var/www/customers/carol"},
        {with(base, "php_memory_limit", "1G\nphp_admin_value[x] = 1"), "invalid php_memory_limit"},
        {with(base, "php_error_reporting", "E_ALL;x"), "invalid php_error_reporting"},
        {with(base, "php_disable_functions_extra", "mail exec"),
         "invalid php_disable_functions_extra"},
    };
    for (const Case& c : cases) {
        HttpResponse r = reconfigure("carol", c.body);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json()["error"], c.error) << r.body;
        EXPECT_EQ(r.json()["data"], nullptr);
    }
    EXPECT_THAT(changedPaths(before, hostState(roots)), ::testing::IsEmpty());

    // Another customer's domain is not taken over.
    HttpResponse r = reconfigure("carol", sameSite("dave.test"));
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_THAT(changedPaths(before, hostState(roots)), ::testing::IsEmpty());
    // Nor as an alias or a subdomain of carol's own site.
    for (const Json& body :
         {with(base, "aliases", {"www.carol.test", "DAVE.test"}),
          with(base, "subdomains", {with(subdomain, "full_name", "dave.test")})}) {
        r = reconfigure("carol", body);
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(),
                    HasSubstr("is already served by the site of customer dave"));
    }
    EXPECT_THAT(changedPaths(before, hostState(roots)), ::testing::IsEmpty());
    waitForSite("dave.test");
}

TEST_F(SiteReconfigure, SystemAccountsAreRefused) {
    const std::vector<std::string> roots = {"/var/www", "/var/lib/postgresql", "/etc/nginx",
                                            "/etc/php", "/etc/tamrel"};
    // The agent's start runs the stopped PostgreSQL, whose own writes under its home (its
    // relation cache, its statistics) are not the reconfiguration's.
    shell("systemctl stop postgresql");
    const auto before = hostState(roots);
    const std::string passwd = fileText("/etc/passwd");
    for (const char* user : {"www-data", "postgres"}) {
        Json body = sameSite(std::string(user) + ".test");
        body["ssh_enabled"] = true;
        body["document_root"] = "public_html";
        HttpResponse r = reconfigure(user, body);
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(),
                    HasSubstr("is not a customer account managed by this agent"));
    }
    EXPECT_THAT(changedPaths(before, hostState(roots)), ::testing::IsEmpty());
    EXPECT_EQ(fileText("/etc/passwd"), passwd);
}

// nginx refuses a document root that became a link into another customer's tree: the files
// nginx serves itself answer 403, the others never reach the other customer's files.
TEST_F(SiteReconfigure, LinkedDocumentRootIsNotServed) {
    mustCreateSite(siteBody("erin", "erin.test"));
    mustCreateSite(siteBody("fay", "fay.test"));
    waitForSite("erin.test");
    auto swapForLink = [](const std::string& root) {
        shell("mv " + root + " " + root + ".real && ln -s /var/www/customers/fay/public_html " +
              root + " && chown -h erin:erin " + root);
    };
    const std::string root = homeOf("erin") + "/public_html";
    EXPECT_EQ(statusOf("erin.test", "/robots.txt"), "200");
    swapForLink(root);
    EXPECT_EQ(statusOf("erin.test", "/robots.txt"), "403");
    EXPECT_THAT(page("erin.test", "/"), Not(HasSubstr("fay.test")));

    // A reconfiguration does not create or hand over anything through the link…
    HttpResponse r = reconfigure("erin", sameSite("erin.test"));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"],
              "/var/www/customers/erin/public_html must not pass through the "
              "symbolic link /var/www/customers/erin/public_html");
    EXPECT_EQ(runShell("stat -c %U /var/www/customers/fay/public_html").output, "fay\n");

    // …and the root it configures is refused once it becomes one.
    Json body = sameSite("erin.test");
    body["document_root"] = "web";
    reconfigured("erin", body);
    shell("cp " + root + ".real/index.html " + root + ".real/robots.txt " + homeOf("erin") +
          "/web/");
    waitForSite("erin.test");
    EXPECT_EQ(statusOf("erin.test", "/robots.txt"), "200");
    swapForLink(homeOf("erin") + "/web");
    EXPECT_EQ(statusOf("erin.test", "/robots.txt"), "403");
    EXPECT_THAT(page("erin.test", "/"), Not(HasSubstr("fay.test")));
}

}  // namespace
}  // namespace tamrel::test
