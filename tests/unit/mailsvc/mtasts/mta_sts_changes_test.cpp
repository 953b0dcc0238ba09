/*
 * Switches an MTA-STS policy host on and off against real files, while a recorder takes the place
 * of the commands. The fixture gives each test its own directory below /run and hands its paths to
 * the calls under test; the recorder is not handed over, but must exist before the call so that
 * its commands land in it. Results are judged three ways: the returned status and texts, the exact
 * order of commands, and what is left on disk. Without root the tests are skipped.
 */
#include "mailsvc/mtasts/mta_sts_changes.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"

namespace tamrel::mailsvc::mtasts {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// A domain no host of the test machine has a lineage for, and how a request may spell it.
const std::string domain = "mta-sts-unit.test";

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The transaction asks whether Apache runs beside nginx before it tests and reloads.
const Calls nginxTestAndReload = {
    {"systemctl", "is-active", "apache2"}, {"nginx", "-t"}, {"systemctl", "reload", "nginx"}};

// The policy directory and the webroot must be ones only root can change, which no directory
// below the world-writable temporary directory is: the fixture's lies below /run.
class MTASTSChanges : public testing::Test {
  protected:
    // The user is checked first, so mkdtemp is not tried without root. It fills in the pattern in
    // place, and root is set only once that has worked: TearDown runs after a skip too and takes
    // an empty root to mean there is nothing to remove.
    void SetUp() override {
        std::string pattern = "/run/tamrel-mta-sts-XXXXXX";
        if (::getuid() != 0 || ::mkdtemp(pattern.data()) == nullptr) {
            GTEST_SKIP() << "needs root to make a root-only directory";
        }
        root = pattern;
        paths = {.policyDir = root + "/policy",
                 .vhostDir = root + "/vhosts",
                 .webroot = root + "/webroot"};
        // Only the vhost directory is made here. The policy directory is left to the code under
        // test, whose mode for it is checked later.
        std::filesystem::create_directory(paths.vhostDir);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }

    // Several fields need normalising: the domain has capitals, the first MX has blanks around it
    // and a trailing dot, and the lifetime is 0. The policy file should then show "mx:
    // mx1.up.test" and "max_age: 604800".
    static MTASTSPolicyRequest request() {
        return {.domain = "MTA-STS-Unit.Test",
                .email = "ops@example.test",
                .mode = "enforce",
                .mx = {" mx1.up.test. ", "mx2.up.test"},
                .maxAge = 0};
    }

    // Calls are compared as whole vectors, so the order of these arguments counts as much as their
    // values. The certificate is for the mta-sts host, but its lineage carries the tamrel prefix.
    Args certonly() const {
        return {"certbot",
                "certonly",
                "--webroot",
                "-w",
                paths.webroot,
                "-d",
                "mta-sts." + domain,
                "--cert-name",
                "tamrel-mta-sts-" + domain,
                "--non-interactive",
                "--agree-tos",
                "--expand",
                "--email",
                "ops@example.test",
                "--preferred-chain",
                "ISRG Root X1"};
    }

    std::string root;
    MTASTSPaths paths;
};

// The request's capitals name nothing: files, lineage and host are the lowered domain's. The
// HTTPS vhost waits for the lineage certbot should have made, which the stand-in never does.
TEST_F(MTASTSChanges, EnablingWritesThePolicyAndPortEightyVhostThenRunsCertbot) {
    exec::RecordingRunner recorder;
    auto enabled = enableMTASTS(Config{}, request(), paths);

    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().status, 500);
    EXPECT_EQ(enabled.error().error,
              "cert not found at /etc/letsencrypt/live/tamrel-mta-sts-" + domain);
    EXPECT_EQ(enabled.error().message, "HTTPS-Vhost fehlgeschlagen");
    // One nginx round comes before certbot, because the port 80 vhost has to be live to answer the
    // challenge. No second round follows, since the missing certificate stops the HTTPS stage
    // before nginx is touched again.
    Calls expected = nginxTestAndReload;
    expected.push_back(certonly());
    EXPECT_EQ(recorder.calls(), expected);
    const std::string policy = paths.policyDir + "/" + domain + ".txt";
    EXPECT_EQ(test::fileText(policy),
              "version: STSv1\r\nmode: enforce\r\nmx: mx1.up.test\r\nmx: mx2.up.test\r\n"
              "max_age: 604800\r\n");
    EXPECT_EQ(test::modeOf(policy) & 07777, 0644u);
    EXPECT_EQ(test::modeOf(paths.policyDir) & 07777, 0755u);
    // The failure rolls nothing back: the first-stage vhost stays in place, as does the policy.
    EXPECT_EQ(test::fileText(vhostPath(domain, paths)),
              mtaStsVhostText(domain, VhostStage::httpOnly, paths).value());
}

TEST_F(MTASTSChanges, EnablingStopsAtTheFirstFailingStep) {
    struct Case {
        const char* name;
        bool certbotFails;
        bool foreignVhost;
        bool policyDirIsAFile;
        int status;
        std::string error;  // a prefix of it
        std::string message;
        Calls calls;
    };
    Calls beforeCertbot = nginxTestAndReload;
    beforeCertbot.push_back(certonly());
    const Case cases[] = {
        {"vhost file not the agent's",
         false,
         true,
         false,
         409,
         "vhost file ",
         "Domain wird bereits verwendet",
         {}},
        {"policy directory cannot be made",
         false,
         false,
         true,
         500,
         "create " + paths.policyDir,
         "Policy-Verzeichnis fehlgeschlagen",
         {}},
        {"certbot fails", true, false, false, 500,
         "certbot mta-sts failed: exit status 1: Challenge failed",
         "Zertifikat für mta-sts konnte nicht ausgestellt werden", beforeCertbot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a policy path and with an empty vhost directory. The policy
        // path may be a directory or, after the second case, a plain file; remove_all takes away
        // either.
        std::filesystem::remove_all(paths.policyDir);
        std::filesystem::remove_all(paths.vhostDir);
        std::filesystem::create_directory(paths.vhostDir);
        if (c.foreignVhost) writeText(vhostPath(domain, paths), "server { }\n");
        if (c.policyDirIsAFile) writeText(paths.policyDir, "");
        // A new recorder per case starts with no calls. Commands without a set answer count as
        // successful, which is how the third case gets past the nginx test and reload to the
        // failing certbot.
        exec::RecordingRunner recorder;
        if (c.certbotFails) {
            recorder.answer({"certbot"},
                            exec::RunResult{.exitCode = 1, .err = "Challenge failed\n"});
        }
        auto enabled = enableMTASTS(Config{}, request(), paths);
        ASSERT_FALSE(enabled);
        EXPECT_EQ(enabled.error().status, c.status);
        EXPECT_TRUE(enabled.error().error.starts_with(c.error)) << enabled.error().error;
        EXPECT_EQ(enabled.error().message, c.message);
        EXPECT_EQ(recorder.calls(), c.calls);
        // The flag doubles as the expectation: the first two cases stop before the policy is
        // written, while a certbot failure comes after it and leaves the file behind.
        EXPECT_EQ(std::filesystem::exists(paths.policyDir + "/" + domain + ".txt"), c.certbotFails);
    }
}

// nginx is tested and reloaded only when there was a vhost to take away; the policy goes either
// way, and the lineage stays.
TEST_F(MTASTSChanges, DisablingRemovesTheVhostThenThePolicy) {
    // The order matters: the run with a vhost goes first, and its removal leaves the directory
    // empty for the run without one.
    for (const bool vhost : {true, false}) {
        SCOPED_TRACE(vhost ? "with vhost" : "without vhost");
        std::filesystem::create_directories(paths.policyDir);
        writeText(paths.policyDir + "/" + domain + ".txt", "version: STSv1\r\n");
        if (vhost) {
            writeText(vhostPath(domain, paths),
                      mtaStsVhostText(domain, VhostStage::httpOnly, paths).value());
        }
        exec::RecordingRunner recorder;
        ASSERT_TRUE(disableMTASTS(Config{}, "MTA-STS-Unit.TEST", paths));
        EXPECT_EQ(recorder.calls(), vhost ? nginxTestAndReload : Calls{});
        EXPECT_TRUE(std::filesystem::is_empty(paths.vhostDir));
        EXPECT_TRUE(std::filesystem::is_empty(paths.policyDir));
    }
}

}  // namespace
}  // namespace tamrel::mailsvc::mtasts
