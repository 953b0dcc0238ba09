// The one-time back-office login of a shop, served by the real nginx and PHP-FPM of a site the
// agent created, against a real MariaDB: the script logs the first active super-administrator in
// once and is gone, a wrong token or an expired link uses it up, the employee is read with the
// shop's own account only, and a refused request leaves no script behind.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/prestashop/ps_shop_fixture.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Asks the agent for login links, opens them through the web server and checks the answers and
// what is left on disk. The servers, the site and two databases are set up once for the suite,
// while SetUp() rebuilds the shop's files and makes employees 3 and 5 active again before each
// test. A link is relative to the shop's root, so the tests cut it at the question mark to find
// the script file. The last test swaps in shop classes that read the real tables, so that a second
// request can prove the session.
const std::string shopRoot = "/var/www/customers/shopa/public_html";
const std::string adminDir = shopRoot + "/admin-f00d1234";
// The password holds a double quote and a hash, which have a meaning in shells and MySQL option
// files. A login that works therefore shows that it reached the server unaltered. It must stay
// equal to the one in SetUpTestSuite().
const std::string shopParameters = psParameters("shopa_ps", "shopa_u", "shopa-pw\"#", "shop_");

// The answer to a GET of the shop's `path`: status line, headers and body.
struct ShopAnswer {
    std::string status;
    // Starts with an added line feed and holds the status line too, without the blank line that
    // ends the headers.
    std::string headers;
    std::string body;

    // Finds the first header of exactly this spelling, case included; an absent one gives an empty
    // string.
    std::string header(const std::string& name) const {
        size_t at = headers.find("\n" + name + ": ");
        if (at == std::string::npos) return {};
        // Skips the line feed, the colon and the blank besides the name: for Location that is 8 +
        // 3 = 11 characters.
        at += name.size() + 3;
        // The last header has no carriage return after it; find() then gives npos, and substr()
        // cuts the huge count at the end of the text.
        return headers.substr(at, headers.find('\r', at) - at);
    }
};

ShopAnswer getFromShop(const std::string& path) {
    // Redirects are not followed, so a 302 stays visible. The single quotes keep the shell away
    // from the question mark in the path, which must hold no single quote itself.
    std::string raw =
        runShell("curl -s -i -H 'Host: shopa.test' 'http://127.0.0.1/" + path + "'").output;
    size_t split = raw.find("\r\n\r\n");
    // Without a blank line split is npos, so everything counts as headers and the body stays
    // empty. If curl prints nothing, all three parts are empty and the status checks fail without
    // an exception.
    ShopAnswer answer{raw.substr(0, raw.find('\r')), "\n" + raw.substr(0, split), ""};
    if (split != std::string::npos) answer.body = raw.substr(split + 4);
    return answer;
}

// Employee 1 has profile 1 but is inactive and employee 2 is active with profile 2, so taking
// simply the lowest id or the first active row would not give 3, the expected choice.
void fillEmployees(const std::string& database) {
    mysqlRoot("DROP DATABASE IF EXISTS " + database + "; CREATE DATABASE " + database + "; USE " +
              database +
              "; CREATE TABLE shop_employee (id_employee INT PRIMARY KEY, id_profile INT, active "
              "INT); INSERT INTO shop_employee VALUES (1, 1, 0), (2, 2, 1), (3, 1, 1), (5, 1, 1)");
}

std::vector<std::string> scriptsIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a directory that does not exist gives no entries instead of throwing,
    // which /srv/elsewhere needs until a case creates it.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename();
        if (name.starts_with("vx_autologin_")) names.push_back(name);
    }
    return names;
}

class PSAutoLogin : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        fillEmployees("shopa_ps");
        // The same table with the same rows, but outside the grant below: only the account's
        // rights keep shopa_u from finding an employee here.
        fillEmployees("other_ps");
        mysqlRoot(
            "CREATE USER shopa_u@localhost IDENTIFIED BY 'shopa-pw\"#'; GRANT ALL ON shopa_ps.* "
            "TO shopa_u@localhost");
        startWebServer();
        startAgent();
        mustCreateSite(siteBody("shopa", "shopa.test"));
        waitForSite("shopa.test");
    }

    void SetUp() override {
        // A case may have left a symbolic link here. Without a trailing slash rm removes the link
        // itself, and makePSShop() can then create a real directory.
        shell("rm -rf " + adminDir + " " + shopRoot + "/admin");
        makePSShop("shopa", shopRoot, "admin-f00d1234", shopParameters);
        mysqlRoot("UPDATE shopa_ps.shop_employee SET active = 1 WHERE id_employee IN (3, 5)");
    }

    static HttpResponse autologin() {
        return client->post("/api/v1/prestashop/autologin",
                            Json{{"linux_username", "shopa"}, {"document_root", shopRoot}});
    }

    // The link of a successful answer, relative to the shop's base URL.
    static std::string newLink() {
        HttpResponse r = autologin();
        // EXPECT, as ASSERT returns without a value and cannot stand in a method that returns a
        // string.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["data"].value("admin_path", "");
    }
};

TEST_F(PSAutoLogin, ALinkLogsTheFirstActiveSuperAdministratorInOnce) {
    // root's own client settings name another password; the shop's account is used as it is.
    shell("printf '[client]\\npassword=not-the-shops\\n' > /root/.my.cnf");
    std::string link = newLink();
    shell("rm -f /root/.my.cnf");
    // ASSERT, since the cuts below rely on the question mark and both markers being there.
    ASSERT_THAT(
        link, MatchesRegex("admin-f00d1234/vx_autologin_[0-9a-f]{12}\\.php\\?token=[0-9a-f]{64}"));
    const std::string script = shopRoot + "/" + link.substr(0, link.find('?'));
    EXPECT_EQ(ownerOf(script), ownerOf("/var/www/customers/shopa"));
    EXPECT_EQ(modeOf(script) & 07777, 0644u);
    // The file name carries the first 12 of the token's 64 digits; 6 and 13 are the lengths of the
    // two markers skipped.
    EXPECT_EQ(link.substr(link.find("token=") + 6, 12),
              link.substr(link.find("vx_autologin_") + 13, 12));

    // registerSession() of this fixture throws, so the redirect and the cookie also show that a
    // shop without a session table still gets its login.
    ShopAnswer login = getFromShop(link);
    EXPECT_THAT(login.status, HasSubstr(" 302")) << login.headers << login.body;
    EXPECT_EQ(login.header("Location"), "index.php");
    // The fixture's configuration sends this header from _PS_ADMIN_DIR_, so the script has to
    // define the constant before it loads that file.
    EXPECT_EQ(login.header("X-Fixture-Admin-Dir"), adminDir);
    Json cookie = Json::parse(login.header("X-Fixture-Cookie"), nullptr, false);
    EXPECT_EQ(cookie, Json::parse(R"({"id_employee":3,"email":"a3@shop.test","profile":1,
        "passwd":"hash-3","remote_addr":2130706433,"shopContext":"s-2","stay_logged_in":true,
        "last_activity":)" + std::to_string(cookie.value("last_activity", 0)) +
                                  "}"));

    EXPECT_FALSE(exists(script));
    EXPECT_THAT(getFromShop(link).status, HasSubstr(" 404"));

    // With employee 3 inactive the next active super-administrator is chosen.
    mysqlRoot("UPDATE shopa_ps.shop_employee SET active = 0 WHERE id_employee = 3");
    Json next = Json::parse(getFromShop(newLink()).header("X-Fixture-Cookie"), nullptr, false);
    EXPECT_EQ(next.value("id_employee", 0), 5);
}

TEST_F(PSAutoLogin, AWrongTokenOrAnExpiredLinkIsRefusedAndUsesTheLinkUp) {
    std::string wrong = newLink();
    std::string path = wrong.substr(0, wrong.find('?'));
    // Of the right length and alphabet, so only the comparison with the real token can refuse it.
    ShopAnswer refused = getFromShop(path + "?token=" + std::string(64, 'f'));
    EXPECT_THAT(refused.status, HasSubstr(" 403"));
    EXPECT_EQ(refused.body, "Invalid token");
    // The correct token comes too late: the failed try has already removed the script.
    EXPECT_THAT(getFromShop(wrong).status, HasSubstr(" 404"));

    std::string missing = newLink();
    ShopAnswer noToken = getFromShop(missing.substr(0, missing.find('?')));
    EXPECT_THAT(noToken.status, HasSubstr(" 403"));
    EXPECT_EQ(noToken.body, "Invalid token");

    // A link opened after its 120 s.
    std::string late = newLink();
    const std::string script = shopRoot + "/" + late.substr(0, late.find('?'));
    // The single quotes keep the shell from expanding $vxExpires, and sed takes a dollar sign that
    // is not at the end of the pattern literally. The token stays valid, so only the expiry can
    // cause the refusal.
    shell("sed -i 's/^$vxExpires = [0-9]*;/$vxExpires = 1;/' " + script);
    ShopAnswer expired = getFromShop(late);
    EXPECT_THAT(expired.status, HasSubstr(" 403"));
    EXPECT_EQ(expired.body, "Token expired");
    EXPECT_FALSE(exists(script));
}

TEST_F(PSAutoLogin, RefusedRequestsLeaveNoScript) {
    struct Case {
        const char* name;
        // A shell command that spoils the freshly laid out shop. The sed patterns hit one setting
        // each: shop_ matches the prefix but not shopa_ps, where an a stands in between.
        std::string setUp;
        int status;
        const char* error;  // a part of "error"
        const char* message;
    } cases[] = {
        // The shop's account may not read another customer's database.
        {"foreign database",
         "sed -i 's/shopa_ps/other_ps/' " + shopRoot + "/app/config/parameters.php", 500,
         "other_ps", "DB-Abfrage fehlgeschlagen"},
        // The client runs as root, whom the socket admits without a password.
        {"root account",
         "sed -i 's/shopa_u/root/; s/shopa_ps/other_ps/' " + shopRoot +
             "/app/config/parameters.php",
         500, "database_user root refused", "DB-Abfrage fehlgeschlagen"},
        {"bad prefix", "sed -i 's/shop_/shop-x/' " + shopRoot + "/app/config/parameters.php", 500,
         "invalid_db_prefix", "Ungültiges Tabellen-Präfix in parameters.php"},
        {"no active super-administrator", "mysql -e 'UPDATE shopa_ps.shop_employee SET active = 0'",
         500, "no_employee", "Kein Admin-Mitarbeiter gefunden"},
        // A link in place of the back-office directory is not one.
        {"linked back office",
         "rm -rf " + adminDir + " && mkdir -p /srv/elsewhere && ln -s /srv/elsewhere " + adminDir,
         500, "admin_folder_missing", "Admin-Verzeichnis nicht gefunden"},
        {"no shop", "rm " + shopRoot + "/app/config/parameters.php", 404, "not_found",
         "PrestaShop-Installation nicht gefunden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls this once per test, not per case; without the call the damage of one
        // case would carry over into the next.
        SetUp();
        shell(c.setUp);
        HttpResponse r = autologin();
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr(c.error));
        EXPECT_EQ(r.json()["message"], c.message);
        EXPECT_TRUE(r.json()["data"].is_null());
        EXPECT_THAT(scriptsIn(adminDir), ::testing::IsEmpty());
        // In the linked case a script written through the link would land here.
        EXPECT_THAT(scriptsIn("/srv/elsewhere"), ::testing::IsEmpty());
    }
    shell("rm -rf " + adminDir);
}

TEST_F(PSAutoLogin, TheBackOfficeAcceptsTheSessionALinkOpens) {
    // The columns and the session table are what psBackOfficeConfig queries. Each employee gets a
    // different hash, so a cookie with another employee's hash would not pass isLoggedBack().
    mysqlRoot(
        "ALTER TABLE shopa_ps.shop_employee ADD COLUMN IF NOT EXISTS email VARCHAR(255), "
        "ADD COLUMN IF NOT EXISTS passwd VARCHAR(255); UPDATE shopa_ps.shop_employee SET email = "
        "CONCAT('e', id_employee, '@shop.test'), passwd = CONCAT('$2y$10$hash-of-', "
        "id_employee); CREATE TABLE IF NOT EXISTS shopa_ps.shop_employee_session "
        "(id_employee_session INT AUTO_INCREMENT PRIMARY KEY, id_employee INT, token "
        "VARCHAR(40))");
    // The shop's own code reaches the database through the socket, as the sandbox's server has
    // no network.
    std::string parameters = shopParameters;
    parameters.replace(parameters.find("127.0.0.1"), 9, "localhost");
    std::ofstream(shopRoot + "/app/config/parameters.php") << parameters;
    std::ofstream(shopRoot + "/config/config.inc.php") << psBackOfficeConfig;
    std::ofstream(adminDir + "/index.php") << psBackOfficeEntry;
    shell("chown -R shopa:shopa " + shopRoot);

    // The counterpart without a cookie: it shows that the dashboard below is owed to the link and
    // not open to everyone.
    SiteVisitor stranger("shopa.test");
    EXPECT_EQ(stranger.get("/admin-f00d1234/index.php").header("Location"),
              "index.php?controller=AdminLogin");
    SiteVisitor admin("shopa.test");
    VisitAnswer login = admin.get("/" + newLink());
    EXPECT_EQ(login.status, 302) << login.headers << login.body;
    EXPECT_EQ(login.header("Location"), "index.php");
    // The cookie is set for the directory of the script, which is also that of index.php, so the
    // same visitor sends it back here.
    EXPECT_EQ(admin.get("/admin-f00d1234/index.php").body, "Dashboard of employee 3");
    // One row means that the login registered one session and that the stranger's visit added
    // none.
    EXPECT_EQ(mysqlRoot("SELECT id_employee FROM shopa_ps.shop_employee_session"), "3\n");
}

}  // namespace
}  // namespace tamrel::test
