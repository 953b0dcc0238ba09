// Checksums, security scan and hardening of an installation through the API, on a small fixture
// tree with the sandbox's wp fake: the scan judges the tree as it lies without following links,
// and the hardening changes only the customer's own files, never through a link it placed.
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/wordpress/wp_fake.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

const std::string home = "/var/www/customers/alice";
const std::string wpDir = home + "/public_html";
const std::string config = wpDir + "/wp-config.php";
const std::string uploads = wpDir + "/wp-content/uploads";
const std::string canary = "/var/tmp/wp-security-canary.php";
// The text is laid out for several tests. The commented-out WP_DEBUG line comes before the real
// one, so a search that does not skip comments would report debugging as on; the prefix differs
// from the default; and the "stop editing" line is the place where the file-edit action inserts
// its constant.
const std::string cleanConfig =
    "<?php\n$table_prefix = 'shop_';\n// define('WP_DEBUG', true);\n"
    "define('WP_DEBUG', false);\n/* That's all, stop editing! Happy publishing. */\n"
    "require_once ABSPATH . 'wp-settings.php';\n";

// Without `extra` this is the plain body of the installation, as the scan sends it.
Json with(const Json& extra = Json::object()) {
    Json body{{"linux_username", "alice"}, {"document_root", wpDir}, {"wp_path", "/"}};
    body.update(extra);
    return body;
}

// Whatever the command creates belongs to the customer. It is wrapped in single quotes for the
// inner shell, so it must not contain any itself.
void asAlice(const std::string& command) {
    shell("runuser -u alice -- sh -c '" + command + "'");
}

using Verdict = std::pair<std::string, std::string>;  // status, detail

// The answer's findings, kept twice: `checks` in the order reported, `byCheck` for looking up by
// name. Looking up a missing name with [] adds an empty verdict, so whether a check was left out
// is asked with contains().
struct Scan {
    Json data;
    std::vector<std::string> checks;
    std::map<std::string, Verdict> byCheck;  // status, detail
};

// SetUp builds a clean tree before each test, and a test then spoils what it wants judged. scan()
// and harden() send the requests; the account and the agent are shared by the suite.
class WPSecurityTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /var/www/customers && useradd -r -s /bin/sh -m -d " + home + " alice");
        startAgent();
    }
    // A clean installation: everything the scan asks for but the configuration in the parent.
    void SetUp() override {
        resetWPFake();
        // The copy in the home is removed too, because one test moves the configuration there and
        // a leftover would change the location finding of the next.
        shell("rm -rf " + wpDir + " " + home + "/wp-config.php " + canary);
        // Root's alone and unreadable for alice, so any of its text or a changed mode in a result
        // would come from the agent using its own rights through a link.
        shell("printf 'root only\\n' > " + canary + " && chmod 0600 " + canary);
        // The umask fixes the new directories at 0755, the mode the scan is expected to report.
        // This also creates the document root, which writeConfig needs.
        asAlice("umask 022 && mkdir -p " + uploads + " && touch " + uploads + "/index.php");
        writeConfig(cleanConfig);
    }
    static void writeConfig(const std::string& text) {
        // The quoted delimiter keeps the shell from replacing $table_prefix with a variable of its
        // own. `text` has to end in a newline, or the closing word would not stand on a line by
        // itself.
        shell("cat > " + config + " <<'EOF_CONFIG'\n" + text + "EOF_CONFIG\nchown alice:alice " +
              config + " && chmod 0640 " + config);
    }
    // The route answers 200 and the same message however bad the findings are; what is wrong shows
    // only in the data.
    Scan scan() {
        HttpResponse r = client->post("/api/v1/wordpress/security-scan", with());
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["message"], "Security scan completed");
        Scan s{.data = r.json()["data"]};
        for (const Json& f : s.data["findings"]) {
            s.checks.push_back(f["check"]);
            s.byCheck[f["check"]] = {f["status"], f["detail"]};
        }
        return s;
    }
    HttpResponse harden(const Json& actions) {
        return client->post("/api/v1/wordpress/harden", with({{"actions", actions}}));
    }
};

TEST_F(WPSecurityTest, ACleanInstallationScoresAllButTheConfigurationLocation) {
    Scan s = scan();
    // The order is part of the answer and is compared as well. The three checks named "present"
    // pass when the file is absent.
    EXPECT_EQ(s.checks, (std::vector<std::string>{
                            "wp-config.php permissions", "wp-config.php location", "WP_DEBUG",
                            "WP_DEBUG_DISPLAY", "DB table prefix", "uploads directory",
                            "uploads index.php", "readme.html present", "license.txt present",
                            "wp-config-sample.php present", "Core file integrity"}));
    // Only passes count towards the score: 10 of 11 here, with the one warning for the
    // configuration's place in the web root.
    EXPECT_EQ(s.data["score"], "10/11");
    EXPECT_EQ(s.data["pass_count"], 10);
    EXPECT_EQ(s.data["warn_count"], 1);
    EXPECT_EQ(s.data["fail_count"], 0);
    EXPECT_EQ(s.byCheck["wp-config.php permissions"].second, "640");
    EXPECT_EQ(s.byCheck["uploads directory"].second, "755");
    EXPECT_EQ(s.byCheck["wp-config.php location"],
              Verdict("warn", "In web root (standard but less secure)"));
    // No answer was set for the fake, so this is how the route reads a checksum call that reports
    // no trouble.
    EXPECT_EQ(s.byCheck["Core file integrity"].second, "All core files verified");
}

TEST_F(WPSecurityTest, ScanFindsWhatIsWrongInTheTree) {
    struct Mode {
        const char* mode;
        const char* status;
        const char* detail;
    };
    // In 0644 and 0604 the last digit is 4, which lets every account on the host read the database
    // password, so both fail whatever the group digit says. The detail shows the mode without its
    // leading zero.
    for (const Mode& m : std::vector<Mode>{{"0644", "fail", "World-readable: 644"},
                                           {"0604", "fail", "World-readable: 604"},
                                           {"0660", "warn", "Group-writable: 660"},
                                           {"0650", "warn", "Group-writable: 650"},
                                           {"0620", "pass", "620"},
                                           {"0600", "pass", "600"}}) {
        shell(std::string("chmod ") + m.mode + " " + config);
        EXPECT_EQ(scan().byCheck["wp-config.php permissions"], Verdict(m.status, m.detail))
            << m.mode;
    }

    // Written the way people write it: double quotes, no blank after the comma, a comment behind
    // the statement. The scan has to recognise these forms too. Writing the file anew also sets
    // its mode back to 0640, so the permissions check passes in the count below.
    writeConfig(
        "<?php\n$table_prefix = \"wp_\";\ndefine('WP_DEBUG',true); // on while we look\n"
        "define('WP_DEBUG_DISPLAY', true);\n");
    asAlice("chmod 0777 " + uploads + " && touch " + wpDir + "/readme.html " + wpDir +
            "/license.txt");
    // wp-cli reports a mismatch through its exit code and the error output, and the finding's
    // detail must carry that text.
    answerWP(Json::array({{{"match", {"core", "verify-checksums"}},
                           {"stderr", "Error: WordPress installation doesn't verify."},
                           {"exit", 1}}}));
    Scan bad = scan();
    EXPECT_EQ(bad.byCheck["WP_DEBUG"].first, "warn");
    EXPECT_EQ(bad.byCheck["WP_DEBUG_DISPLAY"], Verdict("fail", "Debug errors visible to visitors"));
    EXPECT_EQ(bad.byCheck["DB table prefix"], Verdict("warn", "Using default 'wp_' prefix"));
    EXPECT_EQ(bad.byCheck["uploads directory"], Verdict("fail", "World-writable: 777"));
    EXPECT_EQ(bad.byCheck["readme.html present"].first, "warn");
    EXPECT_EQ(bad.byCheck["license.txt present"].first, "warn");
    EXPECT_EQ(bad.byCheck["wp-config-sample.php present"].first, "pass");
    EXPECT_EQ(bad.byCheck["Core file integrity"].first, "fail");
    EXPECT_THAT(bad.byCheck["Core file integrity"].second,
                HasSubstr("WordPress installation doesn't verify."));
    // The three passes are the configuration's permissions, the uploads index and the absent
    // sample file. Five warnings (location, WP_DEBUG, prefix, readme, license) and three failures
    // (display, uploads mode, core files) make up the other eight.
    EXPECT_EQ(bad.data["score"], "3/11");
    EXPECT_EQ(bad.data["warn_count"].get<int>() + bad.data["fail_count"].get<int>(), 8);

    // No uploads directory: its mode is not judged, its index is missing.
    shell("rm -rf " + uploads);
    Scan noUploads = scan();
    // One fewer than eleven: the mode check is left out altogether, while the missing index is
    // still reported.
    EXPECT_EQ(noUploads.checks.size(), 10u);
    EXPECT_FALSE(noUploads.byCheck.contains("uploads directory"));
    EXPECT_EQ(noUploads.byCheck["uploads index.php"].first, "warn");
}

TEST_F(WPSecurityTest, ConfigurationOutsideTheInstallationOrBehindALinkIsNotRead) {
    // Eight findings remain of eleven, because the three that need the configuration's text are
    // left out. The scan reports where the parent's file lies but does not judge its contents.
    shell("mv " + config + " " + home + "/wp-config.php");
    Scan parent = scan();
    EXPECT_EQ(parent.checks.size(), 8u);
    EXPECT_EQ(parent.byCheck["wp-config.php permissions"], Verdict("fail", "File not found"));
    EXPECT_EQ(parent.byCheck["wp-config.php location"],
              Verdict("pass", "In parent directory (safer)"));
    EXPECT_FALSE(parent.byCheck.contains("WP_DEBUG"));

    // A link to a file of root's: neither its mode nor its text are the installation's.
    shell("rm -f " + home + "/wp-config.php && printf \"define('WP_DEBUG', true);\\n\" > " +
          canary);
    // The canary now holds a line that would bring up a WP_DEBUG finding if the scan read it
    // through the link. Both the missing finding and the permissions verdict show that it was not
    // followed.
    asAlice("ln -s " + canary + " " + config);
    Scan linked = scan();
    EXPECT_EQ(linked.checks.size(), 8u);
    EXPECT_EQ(linked.byCheck["wp-config.php permissions"],
              Verdict("fail", "Symbolic link (not followed)"));
    EXPECT_FALSE(linked.byCheck.contains("WP_DEBUG"));

    // A hard link to root's file (where the kernel allows one) is not read either.
    shell("rm -f " + config + " && ln " + canary + " " + config);
    // A hard link looks like an ordinary file, so a check for symbolic links alone would let
    // root's text through.
    EXPECT_FALSE(scan().byCheck.contains("WP_DEBUG"));
}

TEST_F(WPSecurityTest, ChecksumCheckReportsWhatDiffers) {
    answerWP(
        Json::array({{{"match", {"core", "verify-checksums"}},
                      {"stdout", "Success: WordPress installation verifies against checksums."}}}));
    HttpResponse ok = client->post("/api/v1/wordpress/verify-checksums", with());
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["message"], "Integrity check completed");
    // With nothing to report "issues" is null, not an empty list, and "output" carries what wp-cli
    // printed.
    EXPECT_EQ(ok.json()["data"],
              Json({{"passed", true},
                    {"issues", nullptr},
                    {"output", "Success: WordPress installation verifies against checksums."}}));
    EXPECT_EQ(wpCalls().back()["uid"], uidOf("alice"));

    // On failure the issues are the lines of the error output without their "Warning: " or "Error:
    // " beginning. The standard output, here "partial", is dropped and "output" stays empty.
    answerWP(
        Json::array({{{"match", {"core", "verify-checksums"}},
                      {"stdout", "partial"},
                      {"stderr",
                       "Warning: File doesn't verify against checksum: wp-includes/version.php\n"
                       "Warning: File should not exist: evil.php\n"
                       "Error: WordPress installation doesn't verify against checksums.\n"},
                      {"exit", 1}}}));
    HttpResponse bad = client->post("/api/v1/wordpress/verify-checksums", with());
    // Differing files are a result and not a failed request, so the status is still 200.
    ASSERT_EQ(bad.status, 200) << bad.body;
    EXPECT_EQ(bad.json()["data"],
              Json({{"passed", false},
                    {"issues",
                     {"File doesn't verify against checksum: wp-includes/version.php",
                      "File should not exist: evil.php",
                      "WordPress installation doesn't verify against checksums."}},
                    {"output", ""}}));

    // Joined to the document root this path would end at /var/www/customers/bob, another
    // customer's home, so it is refused with 400.
    HttpResponse badPath =
        client->post("/api/v1/wordpress/verify-checksums", with({{"wp_path", "/../../bob"}}));
    EXPECT_EQ(badPath.status, 400);
    EXPECT_EQ(badPath.json()["message"], "Ungültiger Pfad");
}

TEST_F(WPSecurityTest, HardeningAppliesTheListedActionsInOrder) {
    // An empty list is a valid request that does nothing, and both result lists are then null. A
    // body without the list at all is an error.
    HttpResponse none = harden(Json::array());
    ASSERT_EQ(none.status, 200) << none.body;
    EXPECT_EQ(none.json()["data"], Json({{"applied", nullptr}, {"errors", nullptr}}));
    EXPECT_EQ(none.json()["message"], "0 Hardening-Maßnahmen angewandt");
    EXPECT_EQ(client->post("/api/v1/wordpress/harden", with()).status, 400);

    asAlice("touch " + wpDir + "/readme.html " + wpDir + "/wp-config-sample.php");
    // Names are compared with their capitals, so the second entry is unknown; it is reported and
    // the rest still run. The repeated action counts again although nothing is left to remove,
    // which makes three applied.
    HttpResponse some =
        harden({"remove_readme", "Remove_Readme", "disable_debug", "remove_readme"});
    ASSERT_EQ(some.status, 200) << some.body;
    EXPECT_EQ(some.json()["data"],
              Json({{"applied", {"remove_readme", "disable_debug", "remove_readme"}},
                    {"errors", {"Unknown action: Remove_Readme"}}}));
    EXPECT_EQ(some.json()["message"], "3 Hardening-Maßnahmen angewandt");
    EXPECT_FALSE(stdfs::exists(wpDir + "/readme.html"));
    // remove_readme takes the sample configuration away along with the readme.
    EXPECT_FALSE(stdfs::exists(wpDir + "/wp-config-sample.php"));
    std::vector<Json> argvs;
    for (const Json& call : wpCalls()) argvs.push_back(call["argv"]);
    std::vector<Json> expected;
    // disable_debug alone accounts for the calls, in this order, and removing files needs no
    // wp-cli. The values are raw so that PHP gets the constant false and not a non-empty string.
    for (const char* constant : {"WP_DEBUG", "WP_DEBUG_LOG", "WP_DEBUG_DISPLAY"}) {
        expected.push_back({"--path=" + wpDir, "config", "set", constant, "false", "--raw"});
    }
    EXPECT_EQ(argvs, expected);
}

TEST_F(WPSecurityTest, FileEditIsDisallowedOnceAndTheConfigurationKeepsItsOwnerAndMode) {
    // A mode other than the usual 0640, so that the check below can tell a kept mode from one set
    // anew.
    shell("chmod 0600 " + config);
    HttpResponse r = harden({"disable_file_edit"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["applied"], Json({"disable_file_edit"}));
    const std::string once = fileText(config);
    // The constant goes directly before the "stop editing" line and so before wp-settings.php is
    // loaded; WordPress would start without it if it came after that.
    EXPECT_THAT(once, HasSubstr("define('DISALLOW_FILE_EDIT', true);\n/* That's all"));
    EXPECT_EQ(ownerOf(config), uidOf("alice"));
    EXPECT_EQ(modeOf(config), 0600u);
    // The second run must find the constant and leave the text exactly as it is, since defining it
    // twice makes PHP complain.
    ASSERT_EQ(harden({"disable_file_edit"}).status, 200);
    EXPECT_EQ(fileText(config), once);

    // Missing, or a link the customer placed: an error, and the link's target stays as it was.
    shell("rm -f " + config);
    // rfind with position 0 tests only whether the message begins with this text; what follows is
    // the reason and is left open.
    EXPECT_EQ(harden({"disable_file_edit"})
                  .json()["data"]["errors"][0]
                  .get<std::string>()
                  .rfind("Cannot read wp-config.php: ", 0),
              0u);
    // The target contains the line the action looks for, so following the link would visibly
    // change it. The odd quoting puts one apostrophe into a single-quoted shell string.
    shell("printf '/* That'\"'\"'s all, stop editing! */\\n' > " + canary);
    asAlice("ln -s " + canary + " " + config);
    HttpResponse linked = harden({"disable_file_edit"});
    EXPECT_EQ(linked.json()["data"]["applied"], nullptr);
    EXPECT_EQ(fileText(canary), "/* That's all, stop editing! */\n");
    // The link must not be replaced by a new file either.
    EXPECT_TRUE(stdfs::is_symlink(config));
}

TEST_F(WPSecurityTest, UploadsIndexIsMadeForTheCustomerAndNeverOverwritten) {
    // With wp-content gone too, the action has to make two levels of directories, and each of them
    // must end up the customer's, not only the file.
    shell("rm -rf " + wpDir + "/wp-content");
    ASSERT_EQ(harden({"create_uploads_index"}).status, 200);
    EXPECT_EQ(fileText(uploads + "/index.php"), "<?php // Silence is golden.\n");
    for (const std::string& made : {wpDir + "/wp-content", uploads, uploads + "/index.php"}) {
        EXPECT_EQ(ownerOf(made), uidOf("alice")) << made;
    }
    EXPECT_EQ(modeOf(uploads), 0755u);
    EXPECT_EQ(modeOf(uploads + "/index.php"), 0644u);

    // Other contents than the action would write, so an overwrite would show.
    asAlice("echo mine > " + uploads + "/index.php");
    ASSERT_EQ(harden({"create_uploads_index"}).status, 200);
    EXPECT_EQ(fileText(uploads + "/index.php"), "mine\n");

    // An uploads directory swapped for a link to root's directory: nothing is written there.
    shell("rm -rf " + uploads + " && mkdir -p /var/tmp/wp-security-dir");
    asAlice("ln -s /var/tmp/wp-security-dir " + uploads);
    // The action still counts as applied here; what matters is that no index.php appears behind
    // the link.
    EXPECT_EQ(harden({"create_uploads_index"}).json()["data"]["applied"],
              Json({"create_uploads_index"}));
    EXPECT_FALSE(stdfs::exists("/var/tmp/wp-security-dir/index.php"));
}

TEST_F(WPSecurityTest, PermissionFixChangesOnlyTheCustomersTree) {
    // Each starting mode differs from the one expected later: the configuration goes from 0666 to
    // 0640, uploads from 0700 to 0755, and root-made.php from root's 0600 to the customer's 0644.
    shell("chmod 0666 " + config + " && chmod 0700 " + uploads + " && touch " + wpDir +
          "/root-made.php && chmod 0600 " + wpDir + "/root-made.php");
    asAlice("mkdir -p " + wpDir + "/wp-admin && touch " + wpDir + "/wp-admin/a.php && chmod 0777 " +
            wpDir + "/wp-admin/a.php && ln -s " + canary + " " + wpDir + "/linked.php");
    // hard.php and root-made.php both belong to root, yet only root-made.php may be handed over.
    // The owner alone cannot tell them apart; the second name of the canary's file can.
    shell("ln " + canary + " " + wpDir + "/hard.php");
    // Read beforehand, because the home's mode depends on the system's useradd settings.
    const mode_t homeMode = modeOf(home);
    HttpResponse r = harden({"fix_permissions"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["applied"], Json({"fix_permissions"}));
    // The configuration gets its own stricter mode, while the other files get 0644 and directories
    // 0755.
    EXPECT_EQ(modeOf(config), 0640u);
    EXPECT_EQ(modeOf(wpDir), 0755u);
    EXPECT_EQ(modeOf(uploads), 0755u);
    EXPECT_EQ(modeOf(wpDir + "/wp-admin/a.php"), 0644u);
    EXPECT_EQ(modeOf(wpDir + "/root-made.php"), 0644u);
    EXPECT_EQ(ownerOf(wpDir + "/root-made.php"), uidOf("alice"));
    // Neither a symbolic nor a hard link gives root's file to the customer.
    EXPECT_EQ(ownerOf(canary), 0u);
    // Mode and owner belong to the file and not to its name, so a change made at hard.php would
    // show here on the canary.
    EXPECT_EQ(modeOf(canary), 0600u);
    EXPECT_EQ(modeOf(home), homeMode) << "the home is not the installation's to change";
}

}  // namespace
}  // namespace tamrel::test
