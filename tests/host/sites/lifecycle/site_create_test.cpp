// POST /api/v1/sites through the running agent against real nginx (with ModSecurity), PHP-FPM,
// Apache, useradd and apparmor_parser: a created site serves PHP as its customer, bad requests
// change nothing, and a failure at each required step leaves the host as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "sites/apps/app_service.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A PHP page that prints the user it runs as.
void placeWhoAmI(const std::string& user, const std::string& docRoot) {
    // The page calls posix_geteuid() on each request, so what it prints shows which account PHP
    // runs under, not who owns the file. The text goes through printf '%s' so that the shell
    // writes it unaltered. Both the directory and the account must exist by now, or the redirect
    // or the chown fails, so callers create the site first.
    shell("printf '%s' '<?php echo posix_getpwuid(posix_geteuid())[\"name\"];' >" + docRoot +
          "/whoami.php && chown " + user + ":" + user + " " + docRoot + "/whoami.php");
}

// What a creation leaves of a customer on the host.
struct Traces {
    // tracesOf fills these members by position. As all of them are bool, a change of order here
    // still compiles but makes the checks report the wrong item.
    bool account, home, tmp, pool, vhost, apacheVhost;
};

Traces tracesOf(const std::string& user, const std::string& domain) {
    return {runShell("getent passwd " + user).status == 0,
            exists("/var/www/customers/" + user),
            exists("/tmp/" + user),
            exists("/etc/php/8.2/fpm/pool.d/" + user + ".conf"),
            exists("/etc/nginx/sites-enabled/" + user + "-" + domain + ".conf"),
            exists("/etc/apache2/sites-available/" + domain + ".conf")};
}

// EXPECT rather than ASSERT, so one run reports every trace that was left behind. The message
// carries the user name, which tells the cases of a loop apart when each has its own customer.
void expectNoTraces(const std::string& user, const std::string& domain) {
    Traces t = tracesOf(user, domain);
    EXPECT_FALSE(t.account) << user;
    EXPECT_FALSE(t.home) << user;
    EXPECT_FALSE(t.tmp) << user;
    EXPECT_FALSE(t.pool) << user;
    EXPECT_FALSE(t.vhost) << user;
    EXPECT_FALSE(t.apacheVhost) << user;
}

// Tests of this suite work on one host and leave their sites standing, so each test uses customer
// names of its own.
class SiteCreate : public SiteSuite {
  protected:
    // Runs even when an ASSERT ends a test early, so a systemctl failure set up by one test cannot
    // reach the next. When there is no such file unlink merely fails, and its result is ignored.
    void TearDown() override { ::unlink(systemctlFailPath); }
};

// The three creations build on each other: the first site must stand before the second can share
// its customer, and the repeated request at the end needs the first one to be refused.
TEST_F(SiteCreate, PHPSiteServesItsPagesAsTheCustomer) {
    HttpResponse r = createSite(siteBody("alice", "alice.test"));
    ASSERT_EQ(r.status, 201) << r.body;
    // The body is compared as text, not as parsed JSON, so the order of the keys and the spacing
    // are held fixed too, along with the absolute form of the document root.
    EXPECT_EQ(r.body, R"({"data":{"username":"alice","domain":"alice.test","document_root":)"
                      R"("/var/www/customers/alice/public_html","php_version":"8.2"},"error":null,)"
                      R"("message":"Site created successfully"})");

    const std::string root = "/var/www/customers/alice/public_html";
    placeWhoAmI("alice", root);
    // The 201 alone is not taken to mean that nginx already answers with the new vhost, so the
    // test waits before it asks for pages.
    waitForSite("alice.test");
    EXPECT_EQ(page("alice.test", "/whoami.php"), "alice");
    EXPECT_THAT(page("alice.test", "/"), HasSubstr("Die Domain <strong"));

    // With mode 0710 the group www-data may pass through the home but not list it, and other
    // accounts get nothing. That is enough for the web server to reach the document root, which is
    // 0755.
    EXPECT_EQ(ownerAndGroup("/var/www/customers/alice"), "alice:www-data");
    EXPECT_EQ(modeOf("/var/www/customers/alice"), 0710u);
    // The logs lie outside the home, which holds only a link to them. readlink ends its output
    // with a newline, hence the one in the expected text.
    EXPECT_EQ(runShell("readlink /var/www/customers/alice/logs").output,
              "/var/log/tamrel-sites/alice\n");
    EXPECT_EQ(modeOf("/var/log/tamrel-sites/alice"), 0750u);
    EXPECT_EQ(modeOf(root), 0755u);
    EXPECT_EQ(ownerAndGroup(root + "/index.html"), "alice:alice");
    EXPECT_EQ(modeOf("/tmp/alice"), 0700u);
    EXPECT_EQ(fileText(root + "/robots.txt"),
              "User-agent: *\nDisallow: /\n# Remove this file or update it when your site is "
              "ready.\n");
    EXPECT_EQ(fileText("/etc/nginx/custom.d/alice.conf"),
              "# Veltrax custom Nginx directives — managed by panel\n");
    // nginx's master process reads its configuration as root, so the file needs no read permission
    // for the group or for others.
    EXPECT_EQ(modeOf("/etc/nginx/custom.d/alice.conf"), 0600u);
    EXPECT_THAT(fileText("/etc/apparmor.d/tamrel-alice"),
                HasSubstr("/run/php/php8.2-fpm-alice.sock rw,"));
    // The pool is either in the shared directory or with the customer's own master. Joining both
    // texts lets one check cover either place.
    EXPECT_THAT(fileText("/etc/php/8.2/fpm/pool.d/alice.conf") +
                    fileText("/etc/tamrel/fpm/alice/pool.conf"),
                HasSubstr("pm.max_children = 5"));
    EXPECT_THAT(systemctlCalls(), ::testing::Contains("reload nginx"));

    // A second site of the same customer on another domain uses the same pool and keeps the
    // first one working.
    Json second = siteBody("alice", "shop.alice.test");
    // A relative root is taken from the customer's home, so "shop" becomes
    // /var/www/customers/alice/shop, beside the public_html of the first site.
    second["document_root"] = "shop";
    r = createSite(second);
    ASSERT_EQ(r.status, 201) << r.body;
    placeWhoAmI("alice", "/var/www/customers/alice/shop");
    waitForSite("shop.alice.test");
    EXPECT_EQ(page("shop.alice.test", "/whoami.php"), "alice");
    // The first site is asked again because the second creation touched the customer's shared
    // setup.
    EXPECT_EQ(page("alice.test", "/whoami.php"), "alice");

    // The same request again (a panel that lost the first answer) is told the site exists, and
    // the site is left alone.
    r = createSite(siteBody("alice", "alice.test"));
    // What counts as the same site is the pair of customer and domain: alice with shop.alice.test
    // was accepted above, alice with alice.test a second time is a conflict.
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"],
              "site alice.test of customer alice already exists "
              "(/etc/nginx/sites-enabled/alice-alice.test.conf)");
    EXPECT_EQ(r.json()["message"], "Site already exists");
    // The test put whoami.php there itself, so its answer also shows that the refused request did
    // not lay out the document root afresh.
    EXPECT_EQ(page("alice.test", "/whoami.php"), "alice");
    EXPECT_TRUE(tracesOf("alice", "alice.test").account);
}

// Here nginx passes requests on to Apache on the loopback port 7080, and Apache has PHP run them.
// The checks look at both servers, as the page alone would not tell which way the request went.
TEST_F(SiteCreate, ApacheHandlerServesPHPThroughTheBackend) {
    Json body = siteBody("bob", "bob.test");
    body["php_handler"] = "apache";
    HttpResponse r = createSite(body);
    ASSERT_EQ(r.status, 201) << r.body;
    placeWhoAmI("bob", "/var/www/customers/bob/public_html");
    waitForSite("bob.test");
    EXPECT_EQ(page("bob.test", "/whoami.php"), "bob");
    // This line is in the log because of the page request just above, so the order of the two
    // checks matters. It shows that Apache handled the request.
    EXPECT_THAT(fileText("/var/www/customers/bob/logs/bob.test.apache-access.log"),
                HasSubstr("GET /whoami.php"));
    EXPECT_THAT(fileText("/etc/nginx/sites-enabled/bob-bob.test.conf"),
                HasSubstr("proxy_pass http://127.0.0.1:7080;"));
    // test -L looks at the link itself. Traces covers only sites-available, so the enabling link
    // has to be checked apart.
    EXPECT_EQ(runShell("test -L /etc/apache2/sites-enabled/bob.test.conf").status, 0);
}

// Every refusal here is paired with a request that must work, so a server that simply refused all
// links or all files would fail the test as well.
TEST_F(SiteCreate, CustomersCannotServeEachOthersFilesThroughLinks) {
    ASSERT_EQ(createSite(siteBody("carol", "carol.test")).status, 201);
    ASSERT_EQ(createSite(siteBody("dave", "dave.test")).status, 201);
    // chown -h changes the owner of the link and not of its target. Without -h, secret.txt itself
    // would become carol's, and link and target would have the same owner, which is the very
    // difference the test needs.
    shell(
        "echo secret >/var/www/customers/dave/public_html/secret.txt && "
        "chown dave:dave /var/www/customers/dave/public_html/secret.txt && "
        "ln -s /var/www/customers/dave/public_html/secret.txt "
        "/var/www/customers/carol/public_html/stolen.txt && "
        "chown -h carol:carol /var/www/customers/carol/public_html/stolen.txt");
    waitForSite("carol.test");
    waitForSite("dave.test");
    // The file must be readable through its owner's site first, otherwise the 404 below could come
    // from a file that is missing or unreadable.
    EXPECT_EQ(page("dave.test", "/secret.txt"), "secret\n");
    // The foreign link counts as missing (try_files goes on to index.php, which is not there).
    EXPECT_EQ(statusOf("carol.test", "/stolen.txt"), "404");
    EXPECT_THAT(page("carol.test", "/stolen.txt"), Not(HasSubstr("secret")));
    // The counterpart: link and target both belong to carol, so this link is followed and the
    // start page is served.
    shell(
        "ln -s index.html /var/www/customers/carol/public_html/own.html && "
        "chown -h carol:carol /var/www/customers/carol/public_html/own.html");
    EXPECT_THAT(page("carol.test", "/own.html"), HasSubstr("Willkommen!"));

    // A link in the customer's own tree cannot lead the agent into another's either.
    shell("ln -s /var/www/customers/dave/public_html /var/www/customers/carol/escape");
    // As text, escape/x lies inside carol's home, so comparing paths alone would accept it. The
    // refusal has to come from looking at each component on disk, and the error names the one that
    // is a link.
    Json linked = siteBody("carol", "carol2.test");
    linked["document_root"] = "escape/x";
    HttpResponse refused = createSite(linked);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json()["error"],
              "/var/www/customers/carol/escape/x must not pass through the symbolic link "
              "/var/www/customers/carol/escape");
    // Looks at the place the link leads to: a directory made before the refusal would show up in
    // dave's tree.
    EXPECT_FALSE(exists("/var/www/customers/dave/public_html/x"));

    // Nor can a request for one customer name another's tree as its document root.
    Json body = siteBody("erin", "erin.test");
    // This path is below the common web root but outside erin's home, so the error names her home.
    // A path outside the web root altogether gets the shorter error seen in the bad request cases.
    body["document_root"] = "/var/www/customers/dave/public_html/sub";
    HttpResponse r = createSite(body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "document_root must be inside /var/www/customers/erin");
    // erin has no earlier site, so this also shows that the refusal came without an account being
    // left for her.
    expectNoTraces("erin", "erin.test");
}

TEST_F(SiteCreate, BadRequestsAnswer400AndChangeNothing) {
    struct Case {
        const char* name;
        Json body;
        std::string error;
        std::string message;
    };
    // The body is taken by value, so each call returns a changed copy and base stays valid for the
    // next case. Calls can be nested to change several fields.
    auto with = [](Json body, const char* key, Json value) {
        body[key] = std::move(value);
        return body;
    };
    Json base = siteBody("frank", "frank.test");
    Json noRoot = base;
    noRoot.erase("document_root");
    // Two cases carry two faults each and so fix the order of the checks: user name before PHP
    // version, PHP version before domain. Of the roots, ../../etc seen from
    // /var/www/customers/frank is /var/www/etc, outside the web root, while public_html/../www
    // would end inside the home and is refused for its dot-dot alone. The size with a line break
    // would otherwise add a directive of its own to the pool file.
    const Case cases[] = {
        {"no document root", noRoot, "field \"document_root\" is required", "Invalid request body"},
        {"user name checked first", with(with(base, "username", "Frank"), "php_version", "eight"),
         "invalid username",
         "Username must start with a letter and contain only lowercase letters, digits, "
         "underscores or hyphens (max 32 chars)"},
        {"php version before domain", with(with(base, "php_version", "8"), "domain", "bad domain"),
         "invalid php_version", "PHP version must match pattern X.Y (e.g. 8.3)"},
        {"domain", with(base, "domain", "a.test;include /etc/passwd"), "invalid domain",
         "Domain contains invalid characters"},
        {"relative root out of the web root", with(base, "document_root", "../../etc"),
         "document_root must be inside /var/www/customers", "Invalid document_root path"},
        {"the web root itself", with(base, "document_root", "/var/www/customers"),
         "document_root must be inside /var/www/customers", "Invalid document_root path"},
        {"dot-dot inside the home", with(base, "document_root", "public_html/../www"),
         "document_root must not contain \"..\"", "Invalid document_root path"},
        {"characters nginx would read", with(base, "document_root", "public html;"),
         "document_root may only contain letters, digits and ._@+/-", "Invalid document_root path"},
        {"pool size", with(base, "php_memory_limit", "256M;x"), "invalid php_memory_limit",
         "Invalid PHP settings"},
        {"pool size ending its line", with(base, "php_post_max_size", "1G\nphp_admin_value[x] = 1"),
         "invalid php_post_max_size", "Invalid PHP settings"},
        {"pool size PHP does not read", with(base, "php_upload_max_filesize", "0x"),
         "invalid php_upload_max_filesize", "Invalid PHP settings"},
        {"pool size with two units", with(base, "php_memory_limit", "1MG"),
         "invalid php_memory_limit", "Invalid PHP settings"},
        {"app port of a proxied site", with(with(base, "app_type", "nodejs"), "app_port", 70000),
         "invalid app_port: 70000", "Invalid site settings"},
        {"start command that would run as root",
         with(with(with(base, "app_type", "nodejs"), "app_port", 3000), "app_command",
              "+/bin/sh -c id"),
         "app command must not start with \"+\": systemd would run it with other privileges or "
         "another meaning",
         "Invalid app_command"},
    };
    for (const Case& c : cases) {
        HttpResponse r = createSite(c.body);
        // EXPECT lets the loop go on after a mismatch, and the case name in each message says
        // which entry it was.
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
        EXPECT_EQ(r.json()["data"], nullptr) << c.name;
        EXPECT_EQ(r.json()["error"], c.error) << c.name;
        EXPECT_EQ(r.json()["message"], c.message) << c.name;
    }
    // Once after the loop is enough, since nothing in the loop cleans up: whatever an earlier case
    // left for frank would still be here.
    expectNoTraces("frank", "frank.test");
}

// Sizes in every form PHP reads: unlimited, lower-case units, a hexadecimal count.
TEST_F(SiteCreate, PHPSizesAsPHPReadsThem) {
    Json body = siteBody("kira", "kira.test");
    // -1 is PHP's way of writing no limit, so the check on sizes has to let this sign through.
    body["php_memory_limit"] = "-1";
    body["php_upload_max_filesize"] = "512m";
    // 0x400 is 1024, so this asks for 1024M. The bare prefix 0x, with no digits after it, is among
    // the refused sizes above.
    body["php_post_max_size"] = "0x400M";
    HttpResponse r = createSite(body);
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string root = "/var/www/customers/kira/public_html";
    shell(
        "printf '%s' '<?php echo ini_get(\"memory_limit\"), \" \", "
        "ini_get(\"upload_max_filesize\"), \" \", ini_get(\"post_max_size\");' >" +
        root + "/sizes.php && chown kira:kira " + root + "/sizes.php");
    waitForSite("kira.test");
    // ini_get returns a setting as it was written, not as a number of bytes, so this shows that
    // the three texts reached PHP unconverted.
    EXPECT_EQ(page("kira.test", "/sizes.php"), "-1 512m 0x400M");
}

// Site creation for a system account is a refusal, not a failed provisioning, and changes nothing.
TEST_F(SiteCreate, SystemAccountsAnswer403) {
    // The whole file is kept and compared at the end, which catches a changed home or shell of any
    // account and not only an added line.
    const std::string passwd = fileText("/etc/passwd");
    for (const char* user : {"root", "www-data"}) {
        HttpResponse r = createSite(siteBody(user, std::string(user) + ".test"));
        EXPECT_EQ(r.status, 403) << user << ": " << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(),
                    StartsWith(std::string("user ") + user +
                               " is not a customer account managed by this agent"));
        EXPECT_EQ(r.json()["message"], "Not a customer account managed by this agent");
        Traces t = tracesOf(user, std::string(user) + ".test");
        // The account flag is left out on purpose: root and www-data do exist, so expectNoTraces
        // could not be used here.
        EXPECT_FALSE(t.home || t.tmp || t.pool || t.vhost || t.apacheVhost) << user;
        EXPECT_FALSE(exists("/etc/nginx/custom.d/" + std::string(user) + ".conf")) << user;
    }
    EXPECT_EQ(fileText("/etc/passwd"), passwd);
}

// A failure at each required step rolls back everything the request made.
TEST_F(SiteCreate, FailedStepsRollBack) {
    // inject breaks one step just before the request, and clear repairs it straight afterwards.
    // Cases that only use injectSystemctlFailure have an empty clear, because the loop removes
    // that file itself.
    struct Case {
        const char* name;
        std::string user;
        bool apache;
        std::function<void()> inject;
        std::function<void()> clear;
        std::string error;  // the start of the answer's error
    };
    const std::string broken = "/etc/nginx/conf.d/zz-broken.conf";
    // Each case has its own customer, so a trace can only come from that case. The lambdas hold
    // broken by reference, so it must be declared before the table and outlive it. An ASSERT that
    // fails inside a lambda ends only that lambda: the request is still sent, and the case then
    // shows up by its status.
    const Case cases[] = {
        {"nginx -t fails", "gina", false,
         [&] { ASSERT_TRUE(fs::writeFileAtomic(broken, "no_such_directive on;\n", 0644)); },
         [&] { ::unlink(broken.c_str()); },
         "nginx config test failed after vhost generation: nginx -t: exit status 1: "},
        {"nginx -t fails behind Apache", "hank", true,
         [&] { ASSERT_TRUE(fs::writeFileAtomic(broken, "no_such_directive on;\n", 0644)); },
         [&] { ::unlink(broken.c_str()); },
         "nginx config test failed after vhost generation: nginx -t: exit status 1: "},
        {"nginx reload fails", "ivan", false, [] { injectSystemctlFailure("reload nginx"); }, [] {},
         "nginx reload: systemctl reload nginx: exit status 1: "},
        {"the pool's socket never appears", "judy", false,
         [] {
             // The customer's own master does not start, and the shared one takes no new pool.
             injectSystemctlFailure("start tamrel-phpfpm@judy");
             // Reload and restart must both fail, or the shared master could still pick the pool
             // up and create the socket. The request then waits out the five seconds that its
             // error mentions.
             injectSystemctlFailure("reload php8.2-fpm");
             injectSystemctlFailure("restart php8.2-fpm");
         },
         [] {},
         "php-fpm socket /run/php/php8.2-fpm-judy.sock not created within 5 seconds after "
         "reload"},
        {"Apache configtest fails", "kate", true,
         [] {
             // The file is enabled for Apache as a whole, so the configtest fails whatever the new
             // vhost contains. The case uses the Apache handler so that this step is reached.
             ASSERT_TRUE(fs::writeFileAtomic("/etc/apache2/conf-enabled/zz-broken.conf",
                                             "NoSuchDirective\n", 0644));
         },
         [] { ::unlink("/etc/apache2/conf-enabled/zz-broken.conf"); },
         "apache config test failed: apachectl configtest: exit status 1: "},
        {"Apache reload fails", "liam", true, [] { injectSystemctlFailure("reload apache2"); },
         [] {}, "apache reload failed: exit status 1: "},
    };
    for (const Case& c : cases) {
        std::string domain = c.user + ".test";
        Json body = siteBody(c.user, domain);
        if (c.apache) body["php_handler"] = "apache";
        c.inject();
        HttpResponse r = createSite(body);
        // Repaired before anything is checked. A broken file left in place would make every later
        // configuration test fail, and with it the following cases and the last creation.
        c.clear();
        ::unlink(systemctlFailPath);
        EXPECT_EQ(r.status, 500) << c.name << ": " << r.body;
        EXPECT_EQ(r.json()["message"], "Site provisioning failed") << c.name;
        // Only the start is compared, because what follows is the output of the tool that failed.
        EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith(c.error)) << c.name;
        expectNoTraces(c.user, domain);
        // tracesOf looks in sites-available only, so a leftover enabling link would go unseen
        // without this check.
        EXPECT_FALSE(exists("/etc/apache2/sites-enabled/" + domain + ".conf")) << c.name;
    }
    // The web servers still run and serve the earlier sites.
    ASSERT_EQ(createSite(siteBody("mona", "mona.test")).status, 201);
    // This site is made after all the failures, on the same running servers, so it also shows that
    // no injected fault is still in force.
    placeWhoAmI("mona", "/var/www/customers/mona/public_html");
    waitForSite("mona.test");
    EXPECT_EQ(page("mona.test", "/whoami.php"), "mona");
}

// A failure for a customer that exists keeps the account, the home, its other site and the
// vhost another customer had for the domain.
TEST_F(SiteCreate, RollbackKeepsWhatExistedBefore) {
    // The first site must be complete and serving before the failure is set up, so that whatever
    // is missing later can only have been lost in the rollback.
    ASSERT_EQ(createSite(siteBody("nina", "nina.test")).status, 201);
    placeWhoAmI("nina", "/var/www/customers/nina/public_html");
    waitForSite("nina.test");
    // The shared pool, or the customer's own master's once the start-up run has laid down its
    // template unit.
    auto poolText = [] {
        return fileText("/etc/php/8.2/fpm/pool.d/nina.conf") +
               fileText("/etc/tamrel/fpm/nina/pool.conf");
    };
    // Taken before the failing request and compared as text afterwards: the pool must come back
    // unchanged, not merely exist.
    const std::string pool = poolText();

    // Another customer's vhost for the domain about to be taken over.
    const std::string other = "/etc/nginx/sites-enabled/olga-shop.nina.test.conf";
    // It has the same server_name as the site about to be requested but another customer's file
    // name, so it is the domain that brings the two together. No account olga is needed, as only
    // the file is compared.
    const std::string otherText =
        "server {\n    listen 80;\n    server_name shop.nina.test;\n    return 204;\n}\n";
    ASSERT_TRUE(fs::writeFileAtomic(other, otherText, 0644));

    Json body = siteBody("nina", "shop.nina.test");
    // A root that does not exist yet, so the rollback has a directory of its own to remove from a
    // home that must stay.
    body["document_root"] = "shop";
    injectSystemctlFailure("reload nginx");
    HttpResponse r = createSite(body);
    ::unlink(systemctlFailPath);
    EXPECT_EQ(r.status, 500) << r.body;

    EXPECT_TRUE(tracesOf("nina", "nina.test").account);
    EXPECT_TRUE(exists("/etc/nginx/sites-enabled/nina-nina.test.conf"));
    // From here the two halves of the rule are checked side by side: the vhost and directory of
    // the failed request are gone, while the pool and the other customer's vhost read exactly as
    // before.
    EXPECT_FALSE(exists("/etc/nginx/sites-enabled/nina-shop.nina.test.conf"));
    EXPECT_FALSE(exists("/var/www/customers/nina/shop"));
    EXPECT_EQ(poolText(), pool);
    EXPECT_EQ(fileText(other), otherText);
    EXPECT_EQ(page("nina.test", "/whoami.php"), "nina");
}

// /tmp is open to every account: a link planted where the new customer's temporary directory
// goes must not have the agent change the owner or mode of its target.
TEST_F(SiteCreate, PlantedTmpLinkIsRefused) {
    // The link is in place before the account exists. chown and chmod act on the target of a link
    // by default, so handling the path without care would change /etc/passwd.
    shell("ln -s /etc/passwd /tmp/sven");
    const mode_t before = modeOf("/etc/passwd");
    HttpResponse r = createSite(siteBody("sven", "sven.test"));
    // The request itself is well formed, and the obstacle is met only on the host, so the answer
    // is 500 and not 400.
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"],
              "create directory /tmp/sven: it exists and is not a directory of root or of sven");
    EXPECT_EQ(modeOf("/etc/passwd"), before);
    EXPECT_EQ(ownerAndGroup("/etc/passwd"), "root:root");
    EXPECT_FALSE(tracesOf("sven", "sven.test").account);
    EXPECT_FALSE(exists("/var/www/customers/sven"));
    // The link was there before the request, so the rollback leaves it. That is why the traces are
    // checked one by one here: expectNoTraces would object to /tmp/sven.
    EXPECT_TRUE(exists("/tmp/sven"));
}

TEST_F(SiteCreate, OwnMasterOnAnotherBranchIsRefused) {
    // A customer whose pool already moved to an own master on PHP 8.3.
    shell(
        "useradd -r -s /bin/false -m -d /var/www/customers/paul paul && "
        "mkdir -p /etc/tamrel/fpm/paul /var/lib/tamrel/customer-php-version && "
        "printf '[paul]\\nlisten = /run/php/php8.3-fpm-paul.sock\\npm.max_children = 5\\n' "
        ">/etc/tamrel/fpm/paul/pool.conf && "
        "echo 8.3 >/var/lib/tamrel/customer-php-version/paul");
    // The request is for PHP 8.2 while the customer's record says 8.3. The answer is 409 because
    // the request is valid and only clashes with the state of the host.
    HttpResponse r = createSite(siteBody("paul", "paul.test"));
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"],
              "customer paul runs its own PHP-FPM master on PHP 8.3; a site on PHP 8.2 would not "
              "be served");

    // With the recorded version now matching, the first refusal no longer applies and the request
    // gets as far as the comparison of the pool settings.
    shell("echo 8.2 >/var/lib/tamrel/customer-php-version/paul");
    Json body = siteBody("paul", "paul.test");
    // The existing pool has pm.max_children = 5, so a request for 12 workers conflicts with it. It
    // is refused with the present value in the error, not quietly applied or ignored.
    body["php_workers"] = 12;
    r = createSite(body);
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("pm.max_children = 5"));
    // useradd -m made the home during the setup, so only the document root can show whether a
    // refused request created anything.
    EXPECT_FALSE(exists("/var/www/customers/paul/public_html"));
}

TEST_F(SiteCreate, StaticAndApplicationSites) {
    Json body = siteBody("quinn", "quinn.test");
    body["app_type"] = "static";
    body["waf_enabled"] = true;
    ASSERT_EQ(createSite(body).status, 201);
    waitForSite("quinn.test");
    EXPECT_THAT(fileText("/etc/nginx/modsec.d/quinn_exclusions.conf"),
                HasSubstr("setvar:tx.paranoia_level=1"));
    // The query carries a script tag, which the web application firewall switched on for this site
    // must block. waitForSite has already seen the site answer, so the 403 comes from the query.
    EXPECT_EQ(statusOf("quinn.test", "/?q=%3Cscript%3Ealert%281%29%3C/script%3E"), "403");
    // A static site runs no PHP, so it gets neither a pool nor an AppArmor profile.
    EXPECT_FALSE(exists("/etc/php/8.2/fpm/pool.d/quinn.conf"));
    EXPECT_FALSE(exists("/etc/apparmor.d/tamrel-quinn"));

    body = siteBody("rosa", "rosa.test");
    body["app_type"] = "nodejs";
    body["app_port"] = 3000;
    // systemd expands % and $ in ExecStart, so both must be doubled to reach the program as typed:
    // '50% off' becomes "50%% off" and $HOME becomes "$$HOME", which is passed on literally.
    body["app_command"] = "node server.js --greeting '50% off' $HOME";
    // Two of the six lines survive. The indented comment, the name that begins with a digit, the
    // line without an equals sign and the value with an open quote are dropped. URL=a=b is split
    // at its first equals sign, so its value is a=b.
    body["app_env"] = "FOO=bar\n  # comment\n1BAD=x\nNOEQUALS\nURL=a=b\nOPEN=\"unterminated\n";
    HttpResponse r = createSite(body);
    ASSERT_EQ(r.status, 201) << r.body;
    // The port comes from app_port and is written into the unit itself, so it does not appear in
    // the environment file.
    EXPECT_THAT(fileText("/etc/systemd/system/app-rosa.service"),
                HasSubstr("\nExecStart=node server.js --greeting \"50%% off\" \"$$HOME\"\n"
                          "Environment=PORT=3000\n"));
    EXPECT_EQ(fileText("/etc/tamrel/apps/rosa.env"),
              "# Managed by tamrel Sitedesk — app environment\nFOO=bar\nURL=a=b\n");
    EXPECT_THAT(systemctlCalls(), ::testing::Contains("enable --now app-rosa.service"));
    EXPECT_FALSE(exists("/etc/php/8.2/fpm/pool.d/rosa.conf"));

    // Removal stops and deletes the unit and keeps the environment file; a customer without a
    // unit costs no systemctl call.
    sites::removeAppService("rosa");
    EXPECT_FALSE(exists("/etc/systemd/system/app-rosa.service"));
    EXPECT_TRUE(exists("/etc/tamrel/apps/rosa.env"));
    EXPECT_THAT(systemctlCalls(), ::testing::Contains("disable --now app-rosa.service"));
    // The count is taken after rosa's removal, so that the calls made for her unit are not charged
    // to quinn, whose static site never had one.
    size_t calls = systemctlCalls().size();
    sites::removeAppService("quinn");
    EXPECT_EQ(systemctlCalls().size(), calls);
}

}  // namespace
}  // namespace tamrel::test
