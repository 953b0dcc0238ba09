// wp-cli runs as the customer, with the customer's PHP and without the agent's secrets, never
// as root: through the sandbox's wp fake, which records what each call saw.
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/wordpress/wp_fake.hpp"
#include "support/stdout_capture.hpp"
#include "wordpress/site/wp_cli.hpp"
#include "wordpress/site/wp_paths.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The setup spells this directory out again in its shell commands, so the two have to change
// together.
constexpr const char* webRoot = "/var/www/customers";

// Goes through resolvePath and wpSiteAt like a request would, with the third argument of
// resolvePath left empty. ASSERT macros cannot be used in a function that returns a value, so a
// failing wpSiteAt is reported with EXPECT and an empty WPSite is returned.
wordpress::WPSite siteOf(const std::string& user, const std::string& wpPath) {
    auto dir = wordpress::resolvePath(webRoot, user, "", wpPath);
    EXPECT_TRUE(dir) << dir.error().text();
    auto site = wordpress::wpSiteAt(webRoot, *dir);
    EXPECT_TRUE(site) << site.error().text();
    return site.value_or(wordpress::WPSite{});
}

class WPCLITest : public ::testing::Test {
  protected:
    // Runs once for the suite and needs root for useradd. The two secrets are set in this
    // process's own environment because wpCLI is called in-process: a child that simply inherited
    // the environment would show them.
    static void SetUpTestSuite() {
        shell(
            "mkdir -p /var/www/customers /var/lib/tamrel/customer-php-version "
            "/etc/php/8.2/fpm/pool.d");
        for (const char* user : {"alice", "bob", "carol"}) {
            shell(std::string("useradd -r -s /bin/sh -m -d /var/www/customers/") + user + " " +
                  user + " && install -d -o " + user + " -g " + user + " /var/www/customers/" +
                  user + "/public_html/blog");
        }
        // A real account whose home lies outside the web root. It lets a test tell an account that
        // merely exists from one the agent manages.
        shell("useradd -r -s /bin/sh -m -d /var/lib/sysacct sysacct");
        // alice has a PHP version marker, bob only a pool, carol neither.
        shell(
            "echo ' 8.2 ' > /var/lib/tamrel/customer-php-version/alice && "
            "touch /etc/php/8.2/fpm/pool.d/bob.conf");
        ::setenv("AGENT_TOKEN", "agent-secret-token", 1);
        ::setenv("MARIADB_ROOT_PASS", "db-root-secret", 1);
    }
    // The tests count recorded calls and index into them, so what an earlier test left behind must
    // be gone.
    void SetUp() override { resetWPFake(); }
};

TEST_F(WPCLITest, RunsAsTheCustomerWithItsPHPAndWithoutTheAgentsSecrets) {
    for (const char* user : {"alice", "bob", "carol"}) {
        SCOPED_TRACE(user);
        // SetUp ran only once for the three users, so the fake is cleared again here. Otherwise
        // the single-call check below would fail from bob on.
        resetWPFake();
        // The answer has blanks in front and a newline behind, while "6.4.3" is expected: wpCLI
        // trims its output at both ends.
        answerWP(Json::array({{{"match", {"core", "version"}}, {"stdout", "  6.4.3\n"}}}));
        wordpress::WPSite site = siteOf(user, "/blog");
        auto version = wordpress::wpCLI(site, {"core", "version"});
        ASSERT_TRUE(version) << version.error().text();
        EXPECT_EQ(*version, "6.4.3");

        auto calls = wpCalls();
        ASSERT_EQ(calls.size(), 1u);
        const Json& call = calls[0];
        // The whole argument list is compared, so the path has to come first and nothing else may
        // be added.
        EXPECT_EQ(call["argv"], Json({"--path=" + site.dir, "core", "version"}));
        EXPECT_EQ(call["uid"], uidOf(user));
        EXPECT_EQ(call["cwd"], site.dir);
        auto env = call["env"].get<std::vector<std::string>>();
        EXPECT_THAT(env, Contains(std::string("USER=") + user));
        EXPECT_THAT(env, Contains(std::string("HOME=/var/www/customers/") + user));
        // The match is on the name with its equals sign, at the start of each entry, so a variable
        // is caught whatever its value.
        for (const std::string& entry : env) {
            EXPECT_THAT(entry, Not(StartsWith("AGENT_TOKEN=")));
            EXPECT_THAT(entry, Not(StartsWith("MARIADB_ROOT_PASS=")));
        }
    }
    // The PHP binary of the marker or of the pool runs /usr/local/bin/wp; without either, "wp"
    // from the search path.
    EXPECT_THAT(wordpress::wpInvocation("alice", {"x"}),
                ElementsAre("/usr/bin/php8.2", "/usr/local/bin/wp", "x"));
    // bob has no marker, so 8.2 comes from the name of the directory that holds his pool file.
    // alice's marker reads " 8.2 " with blanks, which must not end up in the binary's name.
    EXPECT_THAT(wordpress::wpInvocation("bob", {"x"}),
                ElementsAre("/usr/bin/php8.2", "/usr/local/bin/wp", "x"));
    EXPECT_THAT(wordpress::wpInvocation("carol", {"x"}), ElementsAre("wp", "x"));
}

TEST_F(WPCLITest, AccountsTheAgentDoesNotManageRunNothing) {
    // Both accounts exist and the paths lie below the web root, yet wpSiteAt already refuses them,
    // so there is no site to hand to wpCLI.
    for (const char* user : {"root", "sysacct"}) {
        auto site = wordpress::wpSiteAt(webRoot, std::string("/var/www/customers/") + user + "/x");
        ASSERT_FALSE(site) << user;
        EXPECT_THAT(site.error().text(), HasSubstr("is not a customer account managed"));
    }
    // A name without an account goes on, and wp-cli cannot start as it.
    auto ghost = wordpress::wpSiteAt(webRoot, "/var/www/customers/ghost/public_html");
    ASSERT_TRUE(ghost);
    auto ran = wordpress::wpCLI(*ghost, {"core", "version"});
    ASSERT_FALSE(ran);
    EXPECT_THAT(ran.error().text(), StartsWith("wp-cli: lookup user ghost: "));
    // Holds for the whole test: the refused accounts and the failed lookup of ghost all end before
    // wp-cli is started.
    EXPECT_TRUE(wpCalls().empty());
}

TEST_F(WPCLITest, AFailureIsLoggedWithoutPasswordsAndCarriesWPCLIsError) {
    answerWP(Json::array(
        {{{"match", {"user", "update"}}, {"stderr", "Error: no such user\n"}, {"exit", 1}}}));
    // The log goes to standard output, so the capture must begin before the call.
    StdoutCapture log;
    auto ran = wordpress::wpCLI(siteOf("alice", "/blog"),
                                {"user", "update", "5", "--user_pass=hunter2secret"});
    // Ends the capture before the checks, so that their own messages reach the real standard
    // output again.
    log.restore();
    ASSERT_FALSE(ran);
    // The text is the exit status followed by what wp-cli wrote to standard error, without its
    // final newline.
    EXPECT_EQ(ran.error().text(), "wp-cli: exit status 1: Error: no such user");
    EXPECT_THAT(log.text(), HasSubstr("wp-cli failed"));
    EXPECT_THAT(log.text(), HasSubstr("--user_pass=***"));
    EXPECT_THAT(log.text(), Not(HasSubstr("hunter2secret")));
}

TEST_F(WPCLITest, InputReachesStandardInputOnly) {
    auto ran = wordpress::wpCLI(siteOf("alice", "/blog"),
                                {"config", "create", "--dbname=wp", "--prompt=dbpass"},
                                std::string("db-password\n"));
    ASSERT_TRUE(ran) << ran.error().text();
    auto calls = wpCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["stdin"], "db-password\n");
    // Searching the dumped list covers every argument at once. The option --prompt=dbpass does not
    // match, since it names the field and not the value.
    EXPECT_THAT(calls[0]["argv"].dump(), Not(HasSubstr("db-password")));
}

TEST_F(WPCLITest, AShortQueryThatHangsIsKilledWithEverythingItStarted) {
    // Only "plugin list" hangs. The "core version" call before it matches no rule and returns
    // normally.
    answerWP(Json::array({{{"match", {"plugin", "list"}}, {"hang", true}}}));
    wordpress::WPSite site = siteOf("alice", "/blog");
    auto version = wordpress::wpCLIShort(site, {"core", "version"});
    ASSERT_TRUE(version) << version.error().text();
    auto calls = wpCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The short form puts its two skip options between the path and the command.
    EXPECT_EQ(calls[0]["argv"],
              Json({"--path=" + site.dir, "--skip-plugins", "--skip-themes", "core", "version"}));

    // The explicit limit of two seconds stands in for the default one and keeps the test quick.
    auto ran = wordpress::wpCLIShort(site, {"plugin", "list"}, 2s);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text(), "wp-cli timed out");
    // pgrep prints nothing when alice has no process left. There is no waiting here, so the kill
    // has to be complete by the time wpCLIShort returns.
    EXPECT_EQ(runShell("pgrep -u alice").output, "");
}

}  // namespace
}  // namespace tamrel::test
