// POST /api/v1/sites/:username/cli through the running agent with runuser and php-cli: the tool
// runs as the customer without the agent's secrets, in a directory entered with the customer's
// rights, and a time-out ends every process of the run.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/site_pages.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A site tool of the customer's own: prints who runs it and its environment, or leaves a child
// behind that holds the output open while it waits itself.
constexpr const char* consoleScript = R"(#!/bin/sh
case "$1" in
whoami) id -un; env ;;
hang) (sleep 600; echo never) & echo started; sleep 600 ;;
esac
)";

// The quoted 'X' keeps the outer shell from expanding $1 while it writes the script. The script
// text ends in a newline, which puts the closing X on a line of its own. The home and the owner go
// into the command unquoted, so they must be plain words. The chown comes last so that it covers
// the finished file.
void placeConsole(const std::string& home, const std::string& owner) {
    shell("mkdir -p " + home + "/public_html/bin && cat >" + home +
          "/public_html/bin/console <<'X'\n" + consoleScript + "X\nchmod 755 " + home +
          "/public_html/bin/console && chown -R " + owner + " " + home + "/public_html/bin");
}

// Alice runs the tools, and carol is the neighbour whose home must stay closed to her. The tests
// share one agent and one file tree, so links and scripts placed by one test are still there for
// the next.
class SiteCLI : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        setUpWebGlobals();
        shell("systemctl start nginx && systemctl start php8.2-fpm");
        // Both values sit in the agent's own environment, where a tool that inherited it would
        // print them. They share the ending "secret-4711", so one search finds either.
        startAgent({.env = {{"MARIADB_ROOT_PASS", "mariadb-secret-4711"},
                            {"PDNS_API_KEY", "pdns-secret-4711"}}});
        HttpClient creator(agent->baseUrl(), agent->token(), std::chrono::seconds(120));
        for (const char* user : {"alice", "carol"}) {
            HttpResponse r =
                creator.post("/api/v1/sites", siteBody(user, std::string(user) + ".test"));
            ASSERT_EQ(r.status, 201) << r.body;
        }
        // Follows the creation of the sites, as its chown needs alice's account.
        placeConsole("/var/www/customers/alice", "alice");
    }

    // The client waits far longer than the runs here should take, so that the time-out test sees
    // the agent's 504 and not a client that gave up.
    static HttpResponse cli(const std::string& user, const Json& body) {
        HttpClient c(agent->baseUrl(), agent->token(), std::chrono::seconds(400));
        return c.post("/api/v1/sites/" + user + "/cli", body);
    }
};

TEST_F(SiteCLI, ToolsRunAsTheCustomerWithoutTheAgentsSecrets) {
    // The script prints the account, two of the agent's variables, the directory and its
    // arguments, parted by "|". "--" ends php's own options, and array_slice drops $argv[0]. The
    // last four arguments hold characters that a shell would act on, so getting them back
    // unchanged shows that no shell read them.
    HttpResponse r = cli("alice", {{"binary", "php"},
                                   {"args",
                                    {"-r",
                                     "echo posix_getpwuid(posix_geteuid())['name'], '|', "
                                     "var_export(getenv('AGENT_TOKEN'), true), '|', "
                                     "var_export(getenv('MARIADB_ROOT_PASS'), true), '|', "
                                     "getcwd(), '|', json_encode(array_slice($argv, 1));",
                                     "--", "a;b", "x | y", "$(id)", "`id`"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    // getenv() returns false for a variable that is not set, and var_export prints that as the
    // word "false".
    const std::string want =
        "alice|false|false|/var/www/customers/alice/public_html|"
        "[\"a;b\",\"x | y\",\"$(id)\",\"`id`\"]";
    EXPECT_EQ(data["stdout"], want);
    EXPECT_EQ(data["exit_code"], 0);
    EXPECT_EQ(r.json()["message"], "OK");

    r = cli("alice", {{"binary", "bin/console"}, {"args", {"whoami"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string out = r.json()["data"]["stdout"];
    EXPECT_THAT(out, ::testing::StartsWith("alice\n"));
    // The console printed its whole environment, so the token and the secrets would be found here
    // under any variable name.
    EXPECT_THAT(out, Not(HasSubstr(agent->token())));
    EXPECT_THAT(out, Not(HasSubstr("secret-4711")));
}

TEST_F(SiteCLI, ExitCodesErrorOutputAndBytesPassThrough) {
    HttpResponse r = cli(
        "alice",
        {{"binary", "php"}, {"args", {"-r", "echo \"\\xff\"; fwrite(STDERR, 'oops'); exit(3);"}}});
    // The HTTP status tells only that the run took place; how the tool itself ended is in
    // exit_code.
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    // The lone byte ff is not valid UTF-8 and cannot stand in JSON text, so it arrives as U+FFFD,
    // the replacement character, whose bytes are EF BF BD.
    EXPECT_EQ(data["stdout"], "\xEF\xBF\xBD");
    EXPECT_EQ(data["stderr"], "oops");
    EXPECT_EQ(data["exit_code"], 3);
    EXPECT_EQ(data["output_truncated"], false);

    // A listed tool the site does not have is reported by the run itself.
    r = cli("alice", {{"binary", "vendor/bin/sake"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.json()["data"]["exit_code"], 0);
    EXPECT_THAT(r.json()["data"]["stderr"].get<std::string>(), HasSubstr("vendor/bin/sake"));

    // 4096 bytes is the longest argument accepted; the refusal test below sends 4097 and gets
    // "arg_too_long".
    std::string longest(4096, 'x');
    r = cli("alice",
            {{"binary", "php"}, {"args", {"-r", "echo strlen($argv[1]);", "--", longest}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["stdout"], "4096");
}

TEST_F(SiteCLI, ATimeOutAnswersAtOnceAndEndsEveryProcessOfTheRun) {
    auto started = std::chrono::steady_clock::now();
    // Long enough for the tool to have printed its first line on a loaded machine, where the
    // run's set-up alone can take seconds.
    HttpResponse r =
        cli("alice", {{"binary", "bin/console"}, {"args", {"hang"}}, {"timeout_seconds", 10}});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(r.status, 504) << r.body;
    EXPECT_EQ(r.json()["error"], "timeout");
    EXPECT_EQ(r.json()["message"], "CLI-Ausführung übersprang das Zeitlimit");
    // What the tool wrote before the time-out is still handed back. The exit code -1 cannot be
    // mistaken for a real one, as those run from 0 to 255.
    EXPECT_EQ(r.json()["data"]["stdout"], "started\n");
    EXPECT_EQ(r.json()["data"]["exit_code"], -1);
    // Far below the 600 s the left-behind child would hold the output for.
    EXPECT_LT(took, std::chrono::seconds(120));
    // The answer may come before the last process is gone, so this polls. The two sleeps of "hang"
    // last 600 s, longer than both 120 s limits together, so they cannot pass the check by simply
    // finishing. pgrep exits non-zero once no process matches.
    EXPECT_TRUE(wait::until(std::chrono::seconds(120), [] {
        return runShell("pgrep -u alice -x sleep").status != 0;
    })) << runShell("ps -u alice -o pid,pgid,cmd").output;
}

TEST_F(SiteCLI, ADirectoryLinkedIntoAnotherHomeIsNotEntered) {
    // chown -h changes the owner of the link itself; without -h it would follow the link and hand
    // carol's folder to alice.
    shell(
        "ln -s /var/www/customers/carol/public_html /var/www/customers/alice/escape && "
        "chown -h alice:alice /var/www/customers/alice/escape && "
        "ln -s public_html /var/www/customers/alice/current && "
        "chown -h alice:alice /var/www/customers/alice/current");
    // If the directory were entered, the output would give it away twice, by its path and by its
    // list of files.
    HttpResponse r = cli("alice", {{"binary", "php"},
                                   {"args", {"-r", "echo getcwd(), implode(',', scandir('.'));"}},
                                   {"cwd", "/var/www/customers/alice/escape"}});
    // The link's own path lies under alice's home, so the request is not refused as "invalid_cwd".
    // The run starts and fails, which shows as a 200 with a non-zero exit code.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.json()["data"]["exit_code"], 0);
    EXPECT_THAT(r.json()["data"]["stdout"].get<std::string>(), Not(HasSubstr("carol")));
    EXPECT_THAT(r.json()["data"]["stdout"].get<std::string>(), Not(HasSubstr("index.html")));

    // A link inside the customer's own tree is the customer's to use.
    r = cli("alice", {{"binary", "php"},
                      {"args", {"-r", "echo getcwd();"}},
                      {"cwd", "/var/www/customers/alice/current"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // getcwd() reports the resolved directory, hence public_html and not "current".
    EXPECT_EQ(r.json()["data"]["stdout"], "/var/www/customers/alice/public_html");
}

TEST_F(SiteCLI, BadRequestsAndForeignAccountsAreRefusedBeforeAnythingRuns) {
    // Every refused account gets a console that would leave a mark.
    for (const char* user : {"root", "ghost"}) {
        // Each script touches a file named after its account, such as /tmp/cli-ran-ghost, so a
        // mark tells whose console ran.
        std::string home = std::string("/var/www/customers/") + user;
        shell("mkdir -p " + home +
              "/public_html/bin && printf '#!/bin/sh\\ntouch /tmp/cli-ran-%s\\n' " + user + " >" +
              home + "/public_html/bin/console && chmod 755 " + home + "/public_html/bin/console");
    }
    // The home of www-data is /var/www itself, so its console goes there. The copy still leaves
    // root's mark, which the search for /tmp/cli-ran-* finds just as well.
    shell(
        "mkdir -p /var/www/public_html/bin && cp /var/www/customers/root/public_html/bin/console "
        "/var/www/public_html/bin/console");
    // An empty error means that the field is not compared; the status, the message and the null
    // data are checked in each case.
    struct Case {
        std::string user;
        Json body;
        int status;
        std::string error;
        std::string message;
    };
    Json console{{"binary", "bin/console"}};
    // The ".." path begins with alice's home but leads to carol's, and the relative path is
    // refused even though that folder exists. "nowhere" is a well-formed path under her home, so
    // it passes the cwd check and fails only when the run starts, with 500 instead of 400.
    const Case cases[] = {
        {"Alice", console, 400, "invalid username", "Invalid username"},
        {"root", console, 403, "", "Not a customer account managed by this agent"},
        {"www-data", console, 403, "", "Not a customer account managed by this agent"},
        {"alice", Json::object(), 400, "", "Invalid request body"},
        {"alice",
         {{"binary", "/usr/bin/php"}},
         403,
         "binary_not_allowed",
         "Binary ist nicht in der Allowlist (siehe allowedSiteCLIBinaries)"},
        {"alice",
         {{"binary", "PHP"}},
         403,
         "binary_not_allowed",
         "Binary ist nicht in der Allowlist (siehe allowedSiteCLIBinaries)"},
        {"alice",
         {{"binary", "php"}, {"args", {std::string(4097, 'x')}}},
         400,
         "arg_too_long",
         "Einzelnes Argument überschreitet die Maximallänge"},
        {"alice",
         {{"binary", "php"}, {"cwd", "/var/www/customers/alice/../carol"}},
         400,
         "invalid_cwd",
         "cwd muss unter /var/www/customers/alice/ liegen"},
        {"alice",
         {{"binary", "php"}, {"cwd", "public_html"}},
         400,
         "invalid_cwd",
         "cwd muss unter /var/www/customers/alice/ liegen"},
        {"alice",
         {{"binary", "php"}, {"cwd", "/var/www/customers/alice/nowhere"}},
         500,
         "",
         "Start fehlgeschlagen"},
    };
    for (const Case& c : cases) {
        HttpResponse r = cli(c.user, c.body);
        EXPECT_EQ(r.status, c.status) << c.user << " " << c.body.dump() << ": " << r.body;
        if (!c.error.empty()) {
            EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
        }
        EXPECT_EQ(r.json()["message"], c.message) << c.body.dump();
        EXPECT_TRUE(r.json()["data"].is_null()) << r.body;
    }
    // With no marks the pattern matches nothing and ls fails, so a non-zero status is the good
    // outcome.
    EXPECT_NE(runShell("ls /tmp/cli-ran-* 2>/dev/null").status, 0) << "a refused console ran";

    // A name without an account is answered as a command that could not run for it: exit
    // status 1 and why in "stderr", and nothing ran. Where the home it would have is missing, the
    // start fails.
    HttpResponse r = cli("ghost", console);
    // The loop above gave ghost a home but no account, while "nohome" has neither, which is why
    // one answers 200 and the other 500.
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["exit_code"], 1) << r.body;
    EXPECT_THAT(r.json()["data"]["stderr"].get<std::string>(), HasSubstr("ghost")) << r.body;
    EXPECT_EQ(r.json()["data"]["stdout"], "");
    EXPECT_NE(runShell("ls /tmp/cli-ran-ghost 2>/dev/null").status, 0) << "ghost's console ran";
    r = cli("nohome", console);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Start fehlgeschlagen");
}

}  // namespace
}  // namespace tamrel::test
