// The maintenance routes with customers made through the site route: restricted commands with a
// wp on PATH that says who runs it, chown and chmod against links out of a home, archives
// crafted member by member and unpacked by the real tar, and the repair over the sandbox's
// dpkg, apt-get and systemctl.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/wait/wait_until.hpp"
#include "hostadmin/maintenance/archive_extraction.hpp"
#include "hostadmin/maintenance/restricted_command.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"
#include "support/tar_gz.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// wp as a PHP script: prints who runs it and its arguments; "exit3" makes it exit 3, "forever"
// makes it print without end, and touch foreverMark once it has printed four times 64 KiB.
constexpr const char* fakeWP = R"(#!/usr/bin/php
<?php
$args = array_slice($argv, 1);
if (in_array('forever', $args)) {
    for ($n = 1;; $n++) { echo str_repeat("y", 65536); if ($n == 4) touch('/tmp/wp-forever-printed'); }
}
echo trim(shell_exec('id -un')), "\n", implode(' ', $args), "\n";
if (in_array('exit3', $args)) { fwrite(STDERR, "wp failed\n"); exit(3); }
)";

// Must match the path the fake wp touches; nothing but the equal text ties the two together.
constexpr const char* foreverMark = "/tmp/wp-forever-printed";

// Where that wp lies: first on the PATH, ahead of the sandbox's own wp-cli fake.
constexpr const char* fakeWPDir = "/opt/maintenance-test-bin";

constexpr const char* aliceHome = "/var/www/customers/alice";
// A root-only directory for archives the panel put on the host.
constexpr const char* archives = "/var/lib/tamrel-test";

// One agent and two customers serve the whole suite, and files, links and owners changed by one
// test are still there for the next. Tests use paths of their own or first delete what they need
// fresh. bob provides a second home, so that crossing from one customer to another can be tried.
class Maintenance : public SiteSuite {
  protected:
    // The fake wp's directory must be on PATH before startAgent(), because a running process does
    // not see later changes to the test's environment. The customers come after it, as they are
    // made through the agent.
    static void SetUpTestSuite() {
        startWebServer();
        shell(std::string("install -d -m 0755 ") + fakeWPDir);
        std::ofstream(std::string(fakeWPDir) + "/wp") << fakeWP;
        // The agent inherits the test's PATH; tests that run a command themselves see it too.
        ::setenv("PATH", (std::string(fakeWPDir) + ":" + std::getenv("PATH")).c_str(), 1);
        startAgent();
        mustCreateSite(siteBody("alice", "alice.test"));
        mustCreateSite(siteBody("bob", "bob.test"));
        // wp becomes executable only here, so no command can use it earlier. /srv/target and its
        // file belong to root and are what the links of later tests point at; their unchanged
        // owner and mode are the proof that no link was followed.
        shell(std::string("chmod 755 ") + fakeWPDir + "/wp && install -d -m 0700 " +
              std::string(archives) +
              " && install -d -m 0755 /srv/target && echo secret > /srv/target/file && "
              "chmod 644 /srv/target/file");
    }

    static HttpResponse command(const std::string& line) {
        return client->post("/api/v1/system/run-command", {{"command", line}});
    }

    static HttpResponse extract(const Json& body) {
        return client->post("/api/v1/system/extract-archive", body);
    }

    // Replaces an archive of the same name. The stream is a temporary, so the file is complete and
    // closed before the path is returned.
    static std::string archive(const std::string& name, const std::vector<TarMember>& members) {
        std::string path = std::string(archives) + "/" + name;
        std::ofstream(path, std::ios::binary) << tarGz(members);
        return path;
    }

    // For tests that call the functions directly to set their own limits. webRoot must be the
    // directory that holds the homes of the customers made through the agent.
    static Config config() {
        Config cfg;
        cfg.webRoot = "/var/www/customers";
        return cfg;
    }
};

// A blank line answers 400, as there is no command; a line that is not permitted answers 403. The
// error names the check that failed: "sudo -u alice ls /" has a valid user and fails on the
// command, while "chown bob" on a path of alice has a permitted command and a real customer, but
// not the one whose home it is. "WP" fails because names are compared with their case.
TEST_F(Maintenance, RunCommandRefusesBeforeAnythingRuns) {
    struct Case {
        std::string line;
        long status;
        std::string error;
    } cases[] = {
        {"   ", 400, "empty command"},
        {"find /var/www -name *.php", 403, "shell metacharacters not allowed"},
        {"sudo -u alice wp plugin list; id", 403, "shell metacharacters not allowed"},
        {"sudo -u alice", 403, "invalid sudo usage"},
        {"sudo -U alice wp plugin list", 403, "invalid sudo usage"},
        {"sudo -u root wp plugin list", 403, "invalid sudo target user"},
        {"sudo -u 1alice wp plugin list", 403, "invalid sudo target user"},
        {"sudo -u www-data find /var/www", 403, "invalid sudo target user"},
        {"sudo -u postgres wp plugin list", 403, "invalid sudo target user"},
        {"sudo -u alice ls /", 403, "command not allowed"},
        {"WP plugin list", 403, "command not allowed"},
        {"find / -delete", 403, "find action not allowed"},
        {"sudo -u alice find . -exec id +", 403, "find action not allowed"},
        {"chown root /etc/passwd", 403, "path outside customer home"},
        {"chmod 777 /etc/shadow", 403, "path outside customer home"},
        {"chown bob /var/www/customers/alice/public_html", 403, "path outside customer home"},
        {"chown alice:root /var/www/customers/alice/public_html", 403,
         "path outside customer home"},
        {"chown -L alice /var/www/customers/alice/public_html", 403, "path outside customer home"},
        {"chmod 644 /var/www/customers/alice/x /var/www/customers/bob/x", 403,
         "path outside customer home"},
        {"wp plugin list", 403, "path outside customer home"},
        {"wp --path=/var/www/customers/../../etc plugin list", 403, "path outside customer home"},
    };
    // wp without sudo is refused when it has no --path, since the customer to run it as is taken
    // from that path.
    for (const Case& c : cases) {
        HttpResponse res = command(c.line);
        EXPECT_EQ(res.status, c.status) << c.line << res.body;
        EXPECT_EQ(res.json()["error"], c.error) << c.line;
        EXPECT_EQ(res.json()["data"], nullptr);
    }
    EXPECT_EQ(command("").json()["message"], "");
    // The list of permitted commands is sent as the message when the command name was at fault; an
    // empty line gets no message.
    EXPECT_EQ(command("ls").json()["message"],
              "Only wp, chown, chmod, find commands are permitted");
    EXPECT_EQ(ownerAndGroup("/etc/passwd"), "root:root");
}

// The first line of the fake's output is the user it runs as, so stdout itself is the evidence.
// alice comes from sudo -u, bob from the home his --path lies in.
TEST_F(Maintenance, WPRunsAsTheCustomerNeverAsRoot) {
    HttpResponse res = command("sudo -u alice wp plugin list");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(
        res.json(),
        Json({{"data", {{"stdout", "alice\nplugin list\n"}, {"stderr", ""}, {"exit_code", 0}}},
              {"error", nullptr},
              {"message", "OK"}}));
    res = command("wp --path=/var/www/customers/bob/public_html option get home");
    EXPECT_EQ(res.json()["data"]["stdout"],
              "bob\n--path=/var/www/customers/bob/public_html option get home\n");

    // -maxdepth 0 keeps find at its starting point, so exactly one line comes back.
    res = command("find /var/www/customers/alice/public_html -maxdepth 0 -type d");
    EXPECT_EQ(res.json()["data"]["stdout"], "/var/www/customers/alice/public_html\n");
    EXPECT_EQ(res.json()["data"]["exit_code"], 0);
}

// The second line puts -files0-from behind -o, so the whole expression has to be searched and not
// just its start. The fourth writes only into the customer's own home and is refused all the same.
TEST_F(Maintenance, FindReadsNoFileAndWalksAHomeAsItsCustomer) {
    // find as root would print a file's content in its error text (-files0-from) or write one.
    for (const std::string line :
         {"find -files0-from /etc/shadow",
          "find / -maxdepth 0 -o -files0-from /etc/tamrel/agent.env",
          "find /var/www/customers/alice -fprint /etc/cron.d/x",
          "sudo -u alice find /var/www/customers/alice -fls /var/www/customers/alice/x"}) {
        HttpResponse res = command(line);
        EXPECT_EQ(res.status, 403) << line;
        EXPECT_EQ(res.json()["error"], "find action not allowed") << line;
        // The first line of /etc/shadow usually begins with "root:", so an error text quoting the
        // file would contain it.
        EXPECT_THAT(res.body, Not(HasSubstr("root:"))) << line;
    }
    // These are the files that -fprint and -fls would have created.
    EXPECT_FALSE(exists("/etc/cron.d/x"));
    EXPECT_FALSE(exists(std::string(aliceHome) + "/x"));

    // A walk of a customer's home runs as that customer: what only root may read there is not
    // readable to it (and a failed walk would log, so this one only asks).
    shell(std::string("install -d -m 0700 ") + aliceHome + "/root-only");
    // The first -printf comes before the test and always prints; the second follows only if
    // -readable holds. As alice the output ends at "root-only:root:", as root it would go on with
    // "readable". A test that does not hold is no error, so the exit code stays 0.
    HttpResponse res = command(std::string("find ") + aliceHome +
                               "/root-only -maxdepth 0 -printf %f:%u: -readable -printf readable");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["data"]["stdout"], "root-only:root:");
    EXPECT_EQ(res.json()["data"]["exit_code"], 0);
    // Outside the homes find still answers as the agent.
    res = command("find /etc/shadow -readable -printf %u:%m");
    // Here -readable stands first, so any output at all shows that the user running find may read
    // the file.
    EXPECT_EQ(res.json()["data"]["stdout"], "root:640");
}

// A command that ran and failed is not a failed request: the status stays 200 and the code 3 of
// the fake's "exit3" is passed on in data.
TEST_F(Maintenance, AFailedCommandAnswers200WithItsStatusAndLogsNoPassword) {
    HttpResponse res =
        command("sudo -u alice wp user create eve e@example.com --user_pass=Geheim-42 exit3");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["message"], "command completed with error");
    EXPECT_EQ(res.json()["data"]["exit_code"], 3);
    EXPECT_EQ(res.json()["data"]["stderr"], "wp failed\n");
    // The log comes from another process and may arrive later than the answer, so it is waited
    // for.
    auto logged = agent->waitForLog("run-command failed");
    ASSERT_TRUE(logged);
    // Only the value after --user_pass= is masked; the rest of the line stays usable for finding
    // the failure.
    EXPECT_EQ((*logged)["command"],
              "sudo -u alice wp user create eve e@example.com --user_pass=*** exit3");
    // Looks through all of the agent's output, so the password may not turn up in another entry
    // either.
    EXPECT_THAT(agent->output(), Not(HasSubstr("Geheim-42")));
}

// Calls the function directly, because limits and stop token come from the caller. The first round
// ends by the stop, with a time-out far too long to interfere; the second ends by the time-out,
// with a token that never asks for a stop.
TEST_F(Maintenance, ACommandIsBoundedInTimeAndOutput) {
    // The output bound: stopped once it has printed four times the limit, it kept the limit.
    std::remove(foreverMark);
    std::stop_source stop;
    // The call below blocks, so the stop has to come from a second thread, which waits for the
    // mark.
    std::jthread stopper([&] {
        if (wait::forPath(foreverMark, std::chrono::minutes(5))) stop.request_stop();
    });
    hostadmin::CommandRun run = hostadmin::runRestrictedCommand(
        config(), "sudo -u alice wp forever",
        {.timeout = std::chrono::minutes(5), .outputLimit = 65536}, stop.get_token());
    EXPECT_TRUE(std::filesystem::exists(foreverMark));
    EXPECT_EQ(run.exitCode, -1);
    // The mark appears after four blocks, 4 * 65536 = 262144 bytes, of which 65536 are kept. The
    // rest must still be read and dropped: otherwise the pipe would fill, the script would block
    // before its fourth block and the mark would never appear.
    EXPECT_EQ(run.stdoutText.size(), 65536u);
    // pgrep exits with 1 when nothing matches. -f compares the whole command line, so the script
    // is found by its argument.
    EXPECT_EQ(runShell("pgrep -u alice -f forever").status, 1) << "nothing of it is left running";

    // The time bound: a command that never ends is killed at its time-out, whatever it printed.
    run = hostadmin::runRestrictedCommand(
        config(), "sudo -u alice wp forever",
        {.timeout = std::chrono::seconds(1), .outputLimit = 65536}, {});
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_EQ(run.failure, "timed out");
    // An upper bound only, since one second need not be enough for a full block.
    EXPECT_LE(run.stdoutText.size(), 65536u);
    EXPECT_EQ(runShell("pgrep -u alice -f forever").status, 1) << "nothing of it is left running";
}

TEST_F(Maintenance, ChownAndChmodNeverReachALinksTarget) {
    const std::string home = aliceHome;
    // Makes a plain file f, a link lnk to a root file, and a tree d with a link out of the home at
    // d/sub/out. The -h matters: without it this very setup would give the links' targets to
    // alice.
    shell("cd " + home +
          " && rm -rf f d lnk && touch f && ln -s /srv/target/file lnk && "
          "mkdir -p d/sub && ln -s /srv/target d/sub/out && chown -h alice:alice lnk d d/sub "
          "d/sub/out");

    // www-data is accepted as the group beside the customer, whereas alice:root is refused before
    // anything runs.
    HttpResponse res = command("chown alice:www-data " + home + "/f");
    EXPECT_EQ(res.json()["data"]["exit_code"], 0) << res.body;
    EXPECT_EQ(ownerAndGroup(home + "/f"), "alice:www-data");

    // A link named directly is reported as a failure of the command, with exit code 1, and not
    // silently passed over.
    for (const std::string& line : {"chown alice " + home + "/lnk", "chmod 600 " + home + "/lnk"}) {
        res = command(line);
        EXPECT_EQ(res.status, 200) << line;
        EXPECT_EQ(res.json()["data"]["exit_code"], 1) << line << res.body;
    }
    // A link met inside the tree, unlike one named directly, does not make the command fail.
    // "alice:" with nothing after the colon means her login group.
    EXPECT_EQ(command("chown -R alice: " + home + "/d").json()["data"]["exit_code"], 0);
    EXPECT_EQ(command("chmod -R 700 " + home + "/d").json()["data"]["exit_code"], 0);
    // The mask drops the file type and keeps the permission and special bits. 0700 on d/sub shows
    // that the walk did reach the directory holding the link.
    EXPECT_EQ(modeOf(home + "/d/sub") & 07777, 0700u);
    EXPECT_EQ(ownerAndGroup("/srv/target"), "root:root");
    EXPECT_EQ(ownerAndGroup("/srv/target/file"), "root:root");
    EXPECT_EQ(modeOf("/srv/target/file") & 07777, 0644u);
    EXPECT_EQ(modeOf("/srv/target") & 07777, 0755u);
}

TEST_F(Maintenance, ExtractionRefusesBadPathsAndOwners) {
    std::string ok = archive("ok.tar.gz", {tarFile("a.txt", "a")});
    const std::string dest = std::string(aliceHome) + "/public_html/x";
    // Lies outside the homes but belongs to alice, who could exchange parts of a path below it
    // while root extracts. The archive itself is good, so only the destination can be the reason
    // for that refusal.
    shell("install -d -o alice -g alice /tmp/alice-owned");
    struct Case {
        Json body;
        std::string error;
    } cases[] = {
        {{{"archive_path", "/tmp/a b.tar.gz"}, {"dest_path", dest}}, "invalid archive_path"},
        {{{"archive_path", "/tmp/a:b.tar.gz"}, {"dest_path", dest}}, "invalid archive_path"},
        {{{"archive_path", ok}, {"dest_path", "/srv/x y"}}, "invalid dest_path"},
        {{{"archive_path", ok}, {"dest_path", dest}, {"owner_user", "bad user"}},
         "invalid owner_user"},
        {{{"archive_path", ok}, {"dest_path", dest}, {"owner_user", "root"}},
         "invalid owner_user: user root is not a customer account managed by this agent"},
        {{{"archive_path", ok}, {"dest_path", dest}, {"owner_user", "bob"}},
         "invalid owner_user: " + dest + " is not inside the home of bob"},
        {{{"archive_path", ok}, {"dest_path", "/tmp/alice-owned/x"}},
         "create dest directory: /tmp/alice-owned lies where others than root can change it"},
        {{{"archive_path", std::string(archives) + "/missing.tar.gz"}, {"dest_path", dest}},
         "archive not found: open /var/lib/tamrel-test/missing.tar.gz: No such file or directory"},
    };
    for (const Case& c : cases) {
        HttpResponse res = extract(c.body);
        EXPECT_GE(res.status, 400) << c.body;
        // Compares just the start of the text, so a case may leave out the details that follow it.
        EXPECT_THAT(res.json()["error"].get<std::string>(), ::testing::StartsWith(c.error))
            << c.body;
        EXPECT_EQ(res.json()["message"], "");
    }
    // A refusal must come before any directory is made, so neither destination may exist
    // afterwards.
    EXPECT_EQ(runShell("ls -A /tmp/alice-owned").output, "");
    EXPECT_FALSE(exists(dest));
}

TEST_F(Maintenance, ExtractionKeepsNoForeignOwnerOrSpecialBitAndFollowsNoLink) {
    std::string clean = archive("clean.tar.gz", {tarFile("top/inner/suid", "x", 04755),
                                                 tarFile("top/inner/plain.txt", "text")});
    // A member owned by another uid, crafted with tar itself.
    shell(
        "mkdir -p /tmp/foreign/top/inner && echo f > /tmp/foreign/top/inner/foreign && "
        "tar -czf " +
        std::string(archives) + "/foreign.tar.gz -C /tmp/foreign --owner=4242 --group=4242 top");
    const std::string dest = std::string(aliceHome) + "/public_html/site";
    for (const std::string& path : {clean, std::string(archives) + "/foreign.tar.gz"}) {
        // Stripping two components drops "top/inner", so top/inner/plain.txt lands directly in
        // dest as plain.txt. Both archives go to the same place, the second into a directory that
        // already exists.
        HttpResponse res = extract({{"archive_path", path},
                                    {"dest_path", dest},
                                    {"owner_user", "alice"},
                                    {"strip_components", 2}});
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.json(),
                  Json({{"data", nullptr}, {"error", nullptr}, {"message", "archive extracted"}}));
    }
    EXPECT_EQ(fileText(dest + "/plain.txt"), "text");
    // 07000 covers setuid, setgid and sticky; the member was packed as 04755.
    EXPECT_EQ(modeOf(dest + "/suid") & 07000, 0u);
    EXPECT_EQ(ownerAndGroup(dest + "/suid"), "alice:alice");
    // The member was packed with owner and group 4242, so the packed ids are not taken over.
    EXPECT_EQ(ownerAndGroup(dest + "/foreign"), "alice:alice");
    // Nothing existed at dest before, so 0750 is the mode the extraction gives a directory it
    // makes.
    EXPECT_EQ(modeOf(dest) & 07777, 0750u);

    // A link the archive makes is not followed, nor a ".." member, nor a link already in place.
    std::string evil =
        archive("evil.tar.gz", {tarFile("../escape", "x"), tarLink("lnk", "/srv/target"),
                                tarFile("lnk/planted", "x"), tarFile("out/planted", "x")});
    // lnk is brought by the archive, while out is on disk beforehand; through either, "planted"
    // would appear in /srv/target. With -n an existing link is replaced instead of a new one being
    // made inside its target.
    shell("ln -sfn /srv/target " + std::string(aliceHome) + "/public_html/out");
    HttpResponse res =
        extract({{"archive_path", evil}, {"dest_path", std::string(aliceHome) + "/public_html"}});
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_THAT(res.json()["error"].get<std::string>(), ::testing::StartsWith("extract failed: "));
    // What tar printed is handed back in data beside the error, so the caller can see which member
    // was refused.
    EXPECT_THAT(res.json()["data"]["output"].get<std::string>(),
                HasSubstr("Member name contains '..'"));
    EXPECT_FALSE(exists("/srv/target/planted"));
    EXPECT_FALSE(exists(std::string(aliceHome) + "/escape"));
    // Now the link is part of the destination path itself. The archive is one that unpacked
    // without trouble above, so the failure comes from the path.
    res = extract(
        {{"archive_path", clean}, {"dest_path", std::string(aliceHome) + "/public_html/out/sub"}});
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_FALSE(exists("/srv/target/sub"));

    // Outside the homes root extracts, where only root can change the way.
    res = extract(
        {{"archive_path", clean}, {"dest_path", "/srv/unpacked"}, {"strip_components", -1}});
    // A negative strip_components is accepted and strips nothing: the file lies under its full
    // name top/inner/suid.
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(modeOf("/srv/unpacked/top/inner/suid") & 07000, 0u);
}

// The link is in alice's home, its target in a directory only root may enter. "Permission denied"
// shows that the archive was opened with her rights; opened as root, the secret would have been
// unpacked into her own home.
TEST_F(Maintenance, ACustomersLinkDoesNotReadARootArchive) {
    std::string secret = archive("secret.tar.gz", {tarFile("secret.txt", "root only")});
    shell("ln -sfn " + secret + " " + std::string(aliceHome) + "/mine.tar.gz");
    HttpResponse res = extract({{"archive_path", std::string(aliceHome) + "/mine.tar.gz"},
                                {"dest_path", std::string(aliceHome) + "/public_html/got"}});
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_THAT(res.json()["error"].get<std::string>(), HasSubstr("Permission denied"));
    EXPECT_FALSE(exists(std::string(aliceHome) + "/public_html/got/secret.txt"));
}

TEST_F(Maintenance, AnExtractionIsBoundedInFileSizeAndTime) {
    // 4 MiB of zeros pack into a far smaller archive, so the limit has to act on the unpacked
    // file.
    std::string big =
        archive("big.tar.gz", {tarFile("zeros", std::string(std::size_t{4} << 20, '\0'))});
    // 1 << 20 is 1048576, the number the error text repeats. The member is four times as large.
    hostadmin::Extraction done = hostadmin::extractArchive(
        config(), {.ArchivePath = big, .DestPath = std::string(aliceHome) + "/public_html/big"},
        {.maxFileBytes = std::uint64_t{1} << 20}, {});
    EXPECT_EQ(done.outcome, hostadmin::Extraction::Outcome::tarFailed);
    EXPECT_EQ(done.error, "extract failed: a file of the archive is larger than 1048576 bytes");

    // Zero seconds are used up at once, so the time-out is reached without waiting. /srv/big lies
    // outside the homes, so the bound is also tried where root extracts.
    done = hostadmin::extractArchive(config(), {.ArchivePath = big, .DestPath = "/srv/big"},
                                     {.timeout = std::chrono::seconds(0)}, {});
    EXPECT_EQ(done.error, "extract failed: timed out");
}

TEST_F(Maintenance, RepairReportsWhatItRepaired) {
    injectSystemctlFailure("start clamav-daemon");  // not installed
    // The repair gives what lies in a customer's tmp to www-data. alice has a real directory with
    // a file in it, bob a link to a root directory that must not change hands.
    shell("install -d -o alice -g alice " + std::string(aliceHome) + "/tmp && touch " +
          std::string(aliceHome) + "/tmp/t && chown alice " + std::string(aliceHome) +
          "/tmp/t && "
          "ln -sfn /srv/target /var/www/customers/bob/tmp");
    HttpResponse res = client->post("/api/v1/system/repair");
    ASSERT_EQ(res.status, 200) << res.body;
    Json repairs = res.json()["data"]["repairs"];
    ASSERT_TRUE(repairs.is_array()) << res.body;
    // The two package steps have fixed places at the head of the list; the services are looked up
    // by name.
    EXPECT_EQ(repairs[0], "dpkg: state repaired");
    EXPECT_EQ(repairs[1], "apt: broken packages fixed");
    std::vector<std::string> entries = repairs.get<std::vector<std::string>>();
    // Only a service that was really started is listed: nginx needed no start, and the start of
    // clamav-daemon fails.
    EXPECT_THAT(entries, ::testing::Contains("service: started mariadb"));
    EXPECT_THAT(entries, Not(::testing::Contains("service: started nginx")));
    EXPECT_THAT(entries, Not(::testing::Contains("service: started clamav-daemon")));
    EXPECT_EQ(res.json()["message"], std::to_string(entries.size()) + " Reparaturen durchgeführt");
    EXPECT_EQ(ownerAndGroup(std::string(aliceHome) + "/tmp/t"), "www-data:www-data");
    EXPECT_EQ(ownerAndGroup("/srv/target"), "root:root");

    // A stopped PHP-FPM is started again; failing package steps leave nothing to report.
    shell(
        "systemctl stop php8.2-fpm && touch /run/sandbox/dpkg.fail && echo -f > "
        "/run/sandbox/apt-get.fail");
    // Both package steps fail now and the first round has dealt with the rest, so the PHP service
    // is the only entry left.
    res = client->post("/api/v1/system/repair");
    shell("rm /run/sandbox/dpkg.fail /run/sandbox/apt-get.fail");
    EXPECT_EQ(res.json()["data"]["repairs"], Json::array({"service: started php8.2-fpm.service"}));
    EXPECT_EQ(runShell("systemctl is-active php8.2-fpm").output, "active\n");
    // The package steps are reported whenever they succeed, even straight after a round that found
    // the services running.
    res = client->post("/api/v1/system/repair");
    EXPECT_EQ(res.json()["data"]["repairs"],
              Json::array({"dpkg: state repaired", "apt: broken packages fixed"}));
    shell("touch /run/sandbox/dpkg.fail && echo -f > /run/sandbox/apt-get.fail");
    res = client->post("/api/v1/system/repair");
    shell("rm /run/sandbox/dpkg.fail /run/sandbox/apt-get.fail");
    // The injected failure has to last until the final request, or clamav-daemon could be started
    // and reported there.
    clearSystemctlFailures();
    // With nothing repaired the list is null and not an empty array, while the message still
    // counts 0.
    EXPECT_EQ(res.json(), Json({{"data", {{"repairs", nullptr}}},
                                {"error", nullptr},
                                {"message", "0 Reparaturen durchgeführt"}}));
}

}  // namespace
}  // namespace tamrel::test
