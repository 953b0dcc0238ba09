// Orphaned customer accounts, site presence and the web-root owner check through the running
// agent, on a host with real accounts (useradd), homes, shared PHP-FPM pool files of 8.0 to 8.4
// and a site created through the API.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

// The answer's entries by user name, so their order does not matter.
Json byName(Json list) {
    // A user name that came twice would keep just its last entry here, and a null list gives an
    // empty object, so the size check in the list test counts distinct names.
    Json out = Json::object();
    for (Json& entry : list) {
        // The name is copied out before the entry is moved, since the move leaves the entry empty.
        const std::string name = entry["username"];
        out[name] = std::move(entry);
    }
    return out;
}

// stat's own newline stays in the result, so expected values end in "\n". The mode has no leading
// zero here ("755"), whereas the agent's answers write four digits ("0755"). The path goes to the
// shell unquoted and must hold no blanks.
std::string ownerAndMode(const std::string& path) {
    return runShell("stat -c '%U:%G %a' " + path).output;
}

// The accounts and homes are set up once and shared, and the tests change them: the web-root test
// adds erin, the clean-up test removes bob and carol. The list, known-names and presence tests
// count on neither having happened, so the order of definition matters.
class OrphanAccounts : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startWebServer();
        startAgent();
        // The agent must be running by now, since the site is made through it. alice is the one
        // customer with a live site, against whom the hand-made leftovers below are compared.
        mustCreateSite(siteBody("alice", "alice.test"));

        // bob: home, account and a pool of 8.2; carol: only pools of 8.0 and 8.4, branches this
        // host does not have; dave: an account whose home lies deeper below the web root; the
        // account "rooted" lives in the web root itself, and 8.1's www.conf and 7.4's pool are
        // never looked at. "homeonly" has a home but no account.
        shell(R"(set -e
W=/var/www/customers
useradd -r -M -d $W/bob -s /bin/false bob && mkdir $W/bob
head -c 1000 /dev/zero >$W/bob/a && mkdir $W/bob/sub && head -c 234 /dev/zero >$W/bob/sub/b
ln -s /etc/passwd $W/bob/link-to-elsewhere
chown -R bob:www-data $W/bob && chmod 0750 $W/bob
echo '; bob' >/etc/php/8.2/fpm/pool.d/bob.conf
for v in 8.0 8.1 8.4 7.4; do mkdir -p /etc/php/$v/fpm/pool.d; done
echo '; carol' >/etc/php/8.0/fpm/pool.d/carol.conf
echo '; carol' >/etc/php/8.4/fpm/pool.d/carol.conf
echo '; www' >/etc/php/8.1/fpm/pool.d/www.conf
echo '; old' >/etc/php/7.4/fpm/pool.d/old.conf
useradd -r -M -d $W/sub/dave -s /bin/false dave
useradd -r -M -d $W -s /bin/false rooted
mkdir $W/homeonly
ln -s /tmp $W/linky
)");
    }

    // Refusals are as welcome as successes here: the status is left for the caller to check.
    static HttpResponse post(const std::string& path, const Json& body) {
        HttpClient c(agent->baseUrl(), agent->token(), std::chrono::seconds(120));
        return c.post(path, body);
    }
};

TEST_F(OrphanAccounts, ListShowsWhatTheHostHoldsBeyondThePanelsCustomers) {
    // homeonly is passed as known although it has no account; otherwise its directory would make
    // it a fourth entry beside bob, carol and dave.
    HttpResponse r = post("/api/v1/system/orphans", {{"known_usernames", {"alice", "homeonly"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "OK");
    EXPECT_EQ(r.json()["error"], nullptr);
    Json found = byName(r.json()["data"]);
    // Checked before the lookups below, because operator[] on a Json that isn't const adds a null
    // entry for a missing name and would change the size.
    EXPECT_EQ(found.size(), 3u) << found.dump();

    // The size adds the two files, 1000 and 234 bytes, and the link itself: 11 is the length of
    // its target text "/etc/passwd". Neither the target's content nor the directories' own sizes
    // are included.
    EXPECT_EQ(found["bob"], (Json{{"username", "bob"},
                                  {"has_dir", true},
                                  {"has_user", true},
                                  {"pool_files", {"/etc/php/8.2/fpm/pool.d/bob.conf"}},
                                  {"dir_size", 1000 + 234 + 11},
                                  {"dir_mode", "0750"},
                                  {"dir_owner", "bob:www-data"},
                                  {"home_dir", "/var/www/customers/bob"}}));
    // Pool files alone make an orphan. The directory fields are then present but empty, and the
    // files are listed by ascending PHP version.
    EXPECT_EQ(found["carol"],
              (Json{{"username", "carol"},
                    {"has_dir", false},
                    {"has_user", false},
                    {"pool_files",
                     {"/etc/php/8.0/fpm/pool.d/carol.conf", "/etc/php/8.4/fpm/pool.d/carol.conf"}},
                    {"dir_size", 0},
                    {"dir_mode", ""},
                    {"dir_owner", ""},
                    {"home_dir", ""}}));
    // The home comes from the account entry, not from the disk: the directory was never made, so
    // has_dir is false while home_dir is filled. Without pools the list is null, not an empty
    // array.
    EXPECT_EQ(found["dave"]["has_user"], true);
    EXPECT_EQ(found["dave"]["has_dir"], false);
    EXPECT_EQ(found["dave"]["home_dir"], "/var/www/customers/sub/dave");
    EXPECT_EQ(found["dave"]["pool_files"], nullptr);

    auto scan = agent->waitForLog("orphan scan");
    ASSERT_TRUE(scan);
    // Of the five candidates the two known names are taken away, which leaves the three orphans of
    // the answer.
    EXPECT_EQ((*scan)["known"], 2);
    EXPECT_EQ((*scan)["candidates"], 5);  // alice, bob, carol, dave, homeonly
    EXPECT_EQ((*scan)["orphans"], 3);
}

TEST_F(OrphanAccounts, KnownNamesMatchExactlyAndHideEverything) {
    HttpResponse r = post("/api/v1/system/orphans",
                          {{"known_usernames", {"alice", "bob", "carol", "dave", "homeonly"}}});
    ASSERT_EQ(r.status, 200);
    // When nothing is left over, data is an empty array rather than null, so a client can always
    // iterate over it.
    EXPECT_EQ(r.json()["data"], Json::array());

    // "ALICE" doesn't cover alice: names are compared with their case, so she turns up as the
    // single orphan.
    r = post("/api/v1/system/orphans",
             {{"known_usernames", {"ALICE", "bob", "carol", "dave", "homeonly"}}});
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.json()["data"].size(), 1u);
    EXPECT_EQ(r.json()["data"][0]["username"], "alice");

    // A missing list and a plain string in its place are both refused. If the first were taken as
    // "nobody is known", every customer would be reported as an orphan.
    for (const Json& body : {Json::object(), Json{{"known_usernames", "alice"}}}) {
        r = post("/api/v1/system/orphans", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json()["message"], "Invalid request body");
        EXPECT_EQ(r.json()["data"], nullptr);
    }
}

TEST_F(OrphanAccounts, PresenceNeedsBothHomeAndAccount) {
    // homeonly lacks the account and ghost lacks both, so both are missing; bob counts as present
    // without any site. The empty name lands in neither list, and the others keep the order of the
    // request.
    HttpResponse r = post("/api/v1/system/site-presence",
                          {{"usernames", {"alice", "", "homeonly", "ghost", "bob"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"],
              (Json{{"present", {"alice", "bob"}}, {"missing", {"homeonly", "ghost"}}}));
    // An empty list is a valid question with an empty answer, while a body without the list is
    // refused.
    r = post("/api/v1/system/site-presence", {{"usernames", Json::array()}});
    EXPECT_EQ(r.json()["data"], (Json{{"present", Json::array()}, {"missing", Json::array()}}));
    EXPECT_EQ(post("/api/v1/system/site-presence", Json::object()).status, 400);
}

TEST_F(OrphanAccounts, WebrootCheckReportsAndRepairsOnlyManagedHomes) {
    // erin gets directories but no account. The www-data directory shares its name with an
    // existing system account, which the repair must not take for a customer.
    shell(R"(set -e
W=/var/www/customers
mkdir -p $W/erin/logs $W/erin/public_html $W/www-data
echo hi >$W/erin/public_html/index.html
chmod 0755 $W/erin $W/www-data)");
    // Only erin and www-data are to be reported. alice is already in order, and the malformed,
    // absent, linked and empty names are passed over without an error.
    const Json names = {"erin", "alice", "Bad!", "nohome", "linky", "www-data", ""};
    HttpResponse r = post("/api/v1/system/webroot-permissions", {{"usernames", names}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"],
              (Json{{"wrong",
                     {{{"username", "erin"},
                       {"reason", "Besitzer=root:root Modus=0755 (Soll: erin:www-data 0710)"},
                       {"fixed", false}},
                      {{"username", "www-data"},
                       {"reason", "Besitzer=root:root Modus=0755 (Soll: www-data:www-data 0710)"},
                       {"fixed", false}}}}}));
    // Without "apply" the request only reports: the owner and mode are still those of the set-up.
    EXPECT_EQ(ownerAndMode("/var/www/customers/erin"), "root:root 755\n");

    // Taken before the repair, to be compared afterwards with the web root's parent and the
    // account entry of www-data.
    const std::string wwwBefore =
        ownerAndMode("/var/www") + runShell("getent passwd www-data").output;
    r = post("/api/v1/system/webroot-permissions", {{"usernames", names}, {"apply", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json wrong = r.json()["data"]["wrong"];
    ASSERT_EQ(wrong.size(), 2u) << wrong.dump();
    EXPECT_EQ(wrong[0]["fixed"], true);
    EXPECT_FALSE(wrong[0].contains("error"));
    EXPECT_EQ(ownerAndMode("/var/www/customers/erin"), "erin:www-data 710\n");
    // The new owner reaches files deep in the home, but the mode 0710 is given to the home itself
    // only: this file keeps its 644.
    EXPECT_EQ(ownerAndMode("/var/www/customers/erin/public_html/index.html"),
              "erin:www-data 644\n");
    // The logs as site creation leaves them: in the log tree, where the customer reads and root
    // writes, and linked from the home.
    EXPECT_EQ(ownerAndMode("/var/log/tamrel-sites/erin"), "root:erin 750\n");
    // The set-up made logs a real directory, for which readlink prints nothing, so this also shows
    // that the repair replaced it by a link.
    EXPECT_EQ(runShell("readlink /var/www/customers/erin/logs").output,
              "/var/log/tamrel-sites/erin\n");
    // erin had no account before the repair, so the repair must have created it, with this home
    // and a shell that allows no login.
    EXPECT_EQ(runShell("getent passwd erin | cut -d: -f6,7").output,
              "/var/www/customers/erin:/bin/false\n");

    // www-data is the web server's account, not a customer: nothing of it changes.
    EXPECT_EQ(wrong[1]["fixed"], false);
    EXPECT_THAT(wrong[1]["error"].get<std::string>(),
                HasSubstr("is not a customer account managed by this agent"));
    EXPECT_EQ(ownerAndMode("/var/www/customers/www-data"), "root:root 755\n");
    EXPECT_EQ(ownerAndMode("/var/www") + runShell("getent passwd www-data").output, wwwBefore);

    // A second check finds nothing more to report on erin. Unlike the presence and orphan routes,
    // this one accepts a body without names and answers with an empty list.
    r = post("/api/v1/system/webroot-permissions", {{"usernames", {"erin"}}});
    EXPECT_EQ(r.json()["data"], (Json{{"wrong", Json::array()}}));
    r = post("/api/v1/system/webroot-permissions", Json::object());
    EXPECT_EQ(r.json()["data"], (Json{{"wrong", Json::array()}}));
}

// The state of the service accounts a clean-up must never touch.
std::string serviceAccounts() {
    return runShell(
               "getent passwd www-data postgres; stat -c '%n %U %a' /var/www "
               "/var/lib/postgresql; ls /var/www")
        .output;
}

TEST_F(OrphanAccounts, CleanupRemovesARealOrphanAndRefusesServiceAccounts) {
    const std::string before = serviceAccounts();
    for (const char* name : {"www-data", "postgres"}) {
        HttpResponse r = post("/api/v1/system/orphans/cleanup", {{"username", name}});
        EXPECT_EQ(r.status, 403) << name << " " << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(),
                    HasSubstr("is not a customer account managed by this agent"));
    }
    EXPECT_EQ(serviceAccounts(), before);

    // alice still has her site: a live customer, whatever the panel's list says.
    HttpResponse live = post("/api/v1/system/orphans/cleanup", {{"username", "alice"}});
    EXPECT_EQ(live.status, 409) << live.body;
    EXPECT_THAT(live.json()["error"].get<std::string>(),
                HasSubstr("alice is not an orphan: it still has /etc/nginx/sites-enabled/"
                          "alice-alice.test.conf"));
    // The refusal must come before anything is removed: the account still exists and the site
    // still answers.
    EXPECT_EQ(runShell("id alice").status, 0);
    waitForSite("alice.test");

    HttpResponse r = post("/api/v1/system/orphans/cleanup", {{"username", "bob"}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(
        r.json(),
        (Json{{"data", nullptr}, {"error", nullptr}, {"message", "Site deleted successfully"}}));
    // All three traces of bob that the list test reported must be gone: account, home and pool
    // file.
    EXPECT_NE(runShell("id bob").status, 0);
    EXPECT_FALSE(exists("/var/www/customers/bob"));
    EXPECT_FALSE(exists("/etc/php/8.2/fpm/pool.d/bob.conf"));

    // An orphan whose account is already gone still loses its pools.
    r = post("/api/v1/system/orphans/cleanup", {{"username", "carol"}});
    // The success text above, "Site deleted successfully", does not contain "Site deletion", so
    // carol's answer is a different one, yet both of her pool files are removed.
    EXPECT_THAT(r.json()["message"].get<std::string>(), HasSubstr("Site deletion"));
    EXPECT_FALSE(exists("/etc/php/8.0/fpm/pool.d/carol.conf"));
    EXPECT_FALSE(exists("/etc/php/8.4/fpm/pool.d/carol.conf"));

    // A malformed name gets its own error code, unlike a body without a name, which is refused as
    // an invalid body.
    r = post("/api/v1/system/orphans/cleanup", {{"username", "Bob!"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(
        r.json(),
        (Json{{"data", nullptr}, {"error", "invalid_username"}, {"message", "Invalid username"}}));
    r = post("/api/v1/system/orphans/cleanup", Json::object());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["message"], "Invalid request body");
}

}  // namespace
}  // namespace tamrel::test
