// The PHP the agent puts into a WordPress tree, run by the real PHP-FPM through nginx against
// Debian's WordPress, installed into a site the agent created, with its tables in a real MariaDB:
// the one-time login link, the maintenance page and the hidden login address. wp-cli is the
// sandbox's stand-in; it answers what the real database holds.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/wordpress/wp_fake.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The installer script below has the document root written out a second time in its require line,
// so a change of these paths must be made there too.
const std::string home = "/var/www/customers/alice";
const std::string root = home + "/public_html";
// Handed to the installer as a command-line argument and later typed into the login form. It
// stands unquoted in a shell command, so it must stay free of blanks and shell characters.
const std::string adminPassword = "admin-Secret-2";

// The configuration wp-cli's "config create" would write, with fixed keys.
const char* wpConfig = R"PHP(<?php
define('DB_NAME', 'alice_wp');
define('DB_USER', 'alice_wp');
define('DB_PASSWORD', 'wp-Secret-1');
define('DB_HOST', 'localhost');
define('DB_CHARSET', 'utf8mb4');
define('DB_COLLATE', '');
foreach (array('AUTH', 'SECURE_AUTH', 'LOGGED_IN', 'NONCE') as $kind) {
    define($kind . '_KEY', 'test key of ' . $kind);
    define($kind . '_SALT', 'test salt of ' . $kind);
}
$table_prefix = 'wp_';
if (!defined('ABSPATH')) {
    define('ABSPATH', __DIR__ . '/');
}
require_once ABSPATH . 'wp-settings.php';
)PHP";

// WordPress's own installer functions, as its install page calls them, without the mail.
const char* wpInstaller = R"PHP(<?php
define('WP_INSTALLING', true);
$_SERVER['HTTP_HOST'] = 'alice.test';
$_SERVER['REQUEST_URI'] = '/wp-admin/install.php';
require '/var/www/customers/alice/public_html/wp-load.php';
function wp_new_blog_notification($title, $url, $user_id, $password) {}
require_once ABSPATH . 'wp-admin/includes/upgrade.php';
$installed = wp_install('Alice', 'admin', 'admin@alice.test', false, '', $argv[1]);
update_option('siteurl', 'http://alice.test');
update_option('home', 'http://alice.test');
echo $installed['user_id'];
)PHP";

// The installation's place, with `extra` fields of a route.
Json where(const Json& extra = Json::object()) {
    // A key in `extra` replaces the one set here, and a new key such as "enable" or "slug" is
    // added beside them.
    Json body{{"linux_username", "alice"}, {"document_root", root}, {"wp_path", "/"}};
    body.update(extra);
    return body;
}

// One site, one database and one agent serve all tests of the suite, and SetUp renews only the wp
// fake's answers, not the tree. A test that switches maintenance or the hidden login on therefore
// switches it off again at its end, or the next test would meet a closed site.
class WPRealTreeTest : public SiteSuite {
  protected:
    // The order matters: the servers run before the agent, the agent creates the site with its
    // account and document root, and only then can the tree be copied in and given to alice. The
    // last line waits until nginx and PHP-FPM really serve the login form, so no test starts
    // against a half-ready site.
    static void SetUpTestSuite() {
        startWebServer();
        startMariaDB();
        startAgent();
        // The welcome page is never asked for: nginx's open-file cache would keep serving it.
        mustCreateSite(siteBody("alice", "alice.test"));
        installWordPress();
        waitForPage("alice.test", "/wp-login.php", "name=\"log\"");
    }

    // Debian's tree copied in (its links to other packages' files resolved, as a customer's
    // copy has them), owned by the customer like every file of the site.
    static void installWordPress() {
        // The "/." copies the contents of the directory, dot files included, rather than the
        // directory itself. The chown comes last because the copy is made by root.
        shell("cp -rL /usr/share/wordpress/. " + root + "/ && rm -f " + root + "/.htaccess " +
              root + "/index.html && chown -R alice:alice " + root);
        // Database, user and password repeat the DB_ constants of wpConfig; the installer cannot
        // connect when they differ.
        mysqlRoot(
            "CREATE DATABASE alice_wp; CREATE USER 'alice_wp'@'localhost' IDENTIFIED BY "
            "'wp-Secret-1'; GRANT ALL ON alice_wp.* TO 'alice_wp'@'localhost'");
        putOwned(root + "/wp-config.php", wpConfig, "alice", 0640);
        // The installer lies in the home, beside the document root and not in it, so it has no
        // address on the site.
        putOwned(home + "/wp-install.php", wpInstaller, "alice", 0640);
        // Run as alice, so whatever WordPress writes while installing belongs to the customer.
        // Error output is merged in, which puts PHP's messages into the failure text below.
        CommandResult installed = runShell("runuser -u alice -- php8.2 " + home +
                                           "/wp-install.php " + adminPassword + " 2>&1");
        ASSERT_EQ(installed.status, 0) << installed.output;
        adminId = installed.output;
        // On success the script prints nothing but the user's number, and mysql ends its answer
        // with a newline, so an id of 1 is compared as "1\n". A PHP warning printed along with the
        // id would fail here instead of spoiling the fake's answers later.
        ASSERT_EQ(mysqlRoot("SELECT ID FROM alice_wp.wp_users WHERE user_login = 'admin'"),
                  adminId + "\n");
    }

    // These are the two questions the login route puts to wp-cli: the first administrator, as CSV
    // with its header line, and the site's address. The id is the one in the real database, so
    // that the token names a user WordPress can log in.
    void SetUp() override {
        resetWPFake();
        answerWP(Json::array(
            {{{"match", {"user", "list"}}, {"stdout", "ID\n" + adminId + "\n"}},
             {{"match", {"option", "get", "siteurl"}}, {"stdout", "http://alice.test\n"}}}));
    }

    // EXPECT is used because gtest's ASSERT macros do not compile in a function that returns a
    // value. A missing redirect_url gives an empty string, which the caller's next check turns
    // into a failure.
    static std::string loginLink() {
        HttpResponse r = client->post("/api/v1/wordpress/autologin", where());
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["data"].value("redirect_url", "");
    }

    // The visitor must already hold a session: without one /wp-admin/ answers 302 to the login
    // page, so the 200 already tells the two cases apart. Title and account menu show that it is
    // the dashboard and that somebody is logged in.
    static void expectDashboard(const SiteVisitor& visitor) {
        VisitAnswer dashboard = visitor.get("/wp-admin/");
        EXPECT_EQ(dashboard.status, 200) << dashboard.headers;
        EXPECT_THAT(dashboard.body, HasSubstr("<title>Dashboard"));
        EXPECT_THAT(dashboard.body, HasSubstr("wp-admin-bar-my-account"));
    }

    // Set once by installWordPress and read by every SetUp; static because the suite's setup has
    // no test object.
    static inline std::string adminId;
};

TEST_F(WPRealTreeTest, LoginLinkLogsTheAdministratorInOnce) {
    // Each SiteVisitor is a browser of its own with its own cookies. The stranger first shows that
    // the dashboard is closed, without which the later success would prove nothing.
    SiteVisitor stranger("alice.test");
    VisitAnswer refused = stranger.get("/wp-admin/");
    EXPECT_EQ(refused.status, 302);
    EXPECT_THAT(refused.header("Location"), StartsWith("http://alice.test/wp-login.php"));

    const std::string link = loginLink();
    ASSERT_THAT(link, StartsWith("http://alice.test/?vx_autologin="));
    SiteVisitor admin("alice.test");
    VisitAnswer login = admin.get(link);
    EXPECT_EQ(login.status, 302) << login.headers << login.body;
    EXPECT_EQ(login.header("Location"), "http://alice.test/wp-admin/");
    // WordPress ends this cookie's name with a hash of the site's address, so only the beginning
    // is compared.
    EXPECT_TRUE(login.setsCookie("wordpress_logged_in_")) << login.headers;
    expectDashboard(admin);

    // The link is spent: another browser gets no session from it.
    SiteVisitor again("alice.test");
    // The first browser could not show this, since it already has a session. The new one gets 410,
    // no cookie, and is still sent away from the dashboard.
    VisitAnswer spent = again.get(link);
    EXPECT_EQ(spent.status, 410);
    EXPECT_FALSE(spent.setsCookie("wordpress_logged_in_"));
    EXPECT_EQ(again.get("/wp-admin/").status, 302);
}

TEST_F(WPRealTreeTest, MaintenancePageShowsToVisitorsButNotToTheLoggedInAdministrator) {
    // The session is opened before the switch: the test is about a logged-in administrator passing
    // the maintenance page, not about the link working during maintenance.
    SiteVisitor admin("alice.test");
    ASSERT_EQ(admin.get(loginLink()).status, 302);

    HttpResponse on = client->post("/api/v1/wordpress/maintenance-mode", where({{"enable", true}}));
    ASSERT_EQ(on.status, 200) << on.body;
    SiteVisitor visitor("alice.test");
    VisitAnswer page = visitor.get("/");
    EXPECT_EQ(page.status, 503);
    EXPECT_EQ(page.header("Retry-After"), "600");
    EXPECT_THAT(page.body, HasSubstr("Die Website wird kurz gewartet"));
    // "Alice" is the blog title given to wp_install, so the page takes its heading from the
    // installation's own database.
    EXPECT_THAT(page.body, HasSubstr("<title>Alice — Wartung"));
    // The login form has to stay reachable, or an administrator without a session could not get in
    // during maintenance.
    VisitAnswer loginPage = visitor.get("/wp-login.php");
    EXPECT_EQ(loginPage.status, 200);
    EXPECT_THAT(loginPage.body, HasSubstr("name=\"log\""));
    // Only 503 is ruled out, so the check does not depend on what the front page answers
    // otherwise.
    EXPECT_NE(admin.get("/").status, 503);
    expectDashboard(admin);

    HttpResponse off =
        client->post("/api/v1/wordpress/maintenance-mode", where({{"enable", false}}));
    ASSERT_EQ(off.status, 200) << off.body;
    // The same visitor that was just given the 503 must see the site at once after the switch.
    VisitAnswer back = visitor.get("/");
    EXPECT_NE(back.status, 503);
    EXPECT_THAT(back.body, Not(HasSubstr("Wartung")));
}

TEST_F(WPRealTreeTest, HiddenLoginAddressLogsInAndTheOldOneAnswers404) {
    HttpResponse on =
        client->post("/api/v1/wordpress/hide-login/enable", where({{"slug", "my-door7"}}));
    ASSERT_EQ(on.status, 200) << on.body;

    SiteVisitor stranger("alice.test");
    // In the first test /wp-admin/ redirected to the login page. Here it must answer 404 as well,
    // because such a redirect would give the login address away.
    for (const char* old : {"/wp-login.php", "/wp-admin/"}) {
        EXPECT_EQ(stranger.get(old).status, 404) << old;
    }
    // The credentials are right, so the refusal can only come from the hidden address. Posting
    // straight to the old address must not get round the 404 that a GET receives.
    VisitAnswer refusedPost =
        stranger.post("/wp-login.php", {{"log", "admin"}, {"pwd", adminPassword}});
    EXPECT_EQ(refusedPost.status, 404);
    EXPECT_FALSE(refusedPost.setsCookie("wordpress_logged_in_"));

    SiteVisitor admin("alice.test");
    // The slug leads to the ordinary login address, which then answers 200 to this visitor though
    // it gave the stranger 404. The pass belongs to the browser, so door, form and post must all
    // use the same SiteVisitor.
    VisitAnswer door = admin.get("/my-door7");
    EXPECT_EQ(door.status, 302) << door.headers;
    EXPECT_EQ(door.header("Location"), "http://alice.test/wp-login.php");
    VisitAnswer form = admin.get("/wp-login.php");
    ASSERT_EQ(form.status, 200);
    // With "testcookie" sent, WordPress refuses the login unless its test cookie comes back. That
    // cookie is set with the form, so the GET above has to come first.
    VisitAnswer login =
        admin.post("/wp-login.php", {{"log", "admin"},
                                     {"pwd", adminPassword},
                                     {"testcookie", "1"},
                                     {"redirect_to", "http://alice.test/wp-admin/"}});
    EXPECT_EQ(login.status, 302) << login.body;
    EXPECT_TRUE(login.setsCookie("wordpress_logged_in_")) << login.headers;
    expectDashboard(admin);

    HttpResponse off = client->post("/api/v1/wordpress/hide-login/disable", where());
    ASSERT_EQ(off.status, 200) << off.body;
    // The stranger has never been at the slug, so its 200 shows that the address is open to
    // everyone again.
    EXPECT_EQ(stranger.get("/wp-login.php").status, 200);
}

}  // namespace
}  // namespace tamrel::test
