/*
 * Checks the changes that install, remove and certify the groupware host, using files under a
 * temporary root and recorded commands. Obtaining a certificate goes in stages: the HTTP catch-all
 * is written and nginx reloaded, certbot runs, and only then is the HTTPS vhost attempted.
 * Installing needs the certificate lineage to exist already. A foreign file at the vhost's path
 * stops installing, removing and obtaining alike before any command runs.
 */
#include "mailsvc/webmail/groupware_changes.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/test_root.hpp"

namespace tamrel::mailsvc {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// A domain no host of the test machine has a lineage for.
const std::string domain = "groupware-unit.test";
// The lineage is looked up under the real /etc/letsencrypt and not under the temporary root, which
// is why the domain has to be one without a certificate there.
const std::string certMissing =
    "groupware cert not found at /etc/letsencrypt/live/groupware." + domain + " (issue it first)";

// The transaction asks whether Apache runs beside nginx before it tests and reloads.
const Calls nginxTestAndReload = {
    {"systemctl", "is-active", "apache2"}, {"nginx", "-t"}, {"systemctl", "reload", "nginx"}};

struct GroupwareChanges : testing::Test {
    // The exact certbot command. The webroot comes from the test paths, and registration goes
    // without an e-mail address because the test passes an empty string for it.
    Args certonly() const {
        return {"certbot",
                "certonly",
                "--webroot",
                "-w",
                paths.webroot,
                "-d",
                "groupware." + domain,
                "--cert-name",
                "groupware." + domain,
                "--non-interactive",
                "--agree-tos",
                "--expand",
                "--register-unsafely-without-email",
                "--preferred-chain",
                "ISRG Root X1"};
    }

    test::TestRoot dir;
    GroupwarePaths paths = dir.groupware();
    const Config cfg;
};

// The HTTPS vhost waits for the lineage certbot should have made, which the stand-in never does.
TEST_F(GroupwareChanges, ObtainingWritesTheCatchallThenRunsCertbotThenNeedsTheLineage) {
    struct Case {
        const char* name;
        bool certbotFails;
        std::string error;
        std::string message;
    };
    // Both cases answer with status 500; the error text and the German message tell at which stage
    // the run stopped.
    const Case cases[] = {
        {"certbot fails", true, "certbot groupware failed: exit status 1: Challenge failed",
         "Zertifikat konnte nicht ausgestellt werden"},
        {"no lineage after the run", false, certMissing, "Vhost konnte nicht geschrieben werden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        // Without an answer the recorder reports success, so the second case gets past certbot and
        // stops at the missing lineage.
        if (c.certbotFails) {
            recorder.answer({"certbot"},
                            exec::RunResult{.exitCode = 1, .err = "Challenge failed\n"});
        }
        auto host = obtainGroupwareCertificate(cfg, domain, "", paths);
        ASSERT_FALSE(host);
        EXPECT_EQ(host.error().status, 500);
        EXPECT_EQ(host.error().error, c.error);
        EXPECT_EQ(host.error().message, c.message);
        // nginx has to serve the catch-all before certbot starts, because the webroot challenge is
        // fetched over HTTP.
        Calls expected = nginxTestAndReload;
        expected.push_back(certonly());
        EXPECT_EQ(recorder.calls(), expected);
        // The catch-all stays in place after a failure, while the HTTPS vhost, which would name
        // missing certificate files, is not written.
        EXPECT_EQ(test::fileText(paths.catchall), groupwareHTTPCatchallText().value());
        EXPECT_FALSE(std::filesystem::exists(groupwareVhostPath(domain, paths)));
    }
}

// A vhost file the agent did not write for the groupware host is neither replaced, nor removed,
// nor the reason for a certificate.
TEST_F(GroupwareChanges, AForeignVhostFileRefusesEveryChangeBeforeAnythingRuns) {
    // The file has the expected name but lacks the agent's own content, so ownership is judged by
    // the text and not by the name.
    const std::string foreign =
        dir.write("nginx/sites-enabled/groupware-" + domain + ".conf", "server { }\n");
    exec::RecordingRunner recorder;
    auto installed = installGroupwareVhost(cfg, domain, paths);
    auto removed = removeGroupwareHost(cfg, domain, paths);
    auto obtained = obtainGroupwareCertificate(cfg, domain, "", paths);
    ASSERT_FALSE(installed);
    ASSERT_FALSE(removed);
    ASSERT_FALSE(obtained);
    for (const Refusal& refusal : {installed.error(), removed.error(), obtained.error()}) {
        EXPECT_EQ(refusal.status, 409);
        EXPECT_EQ(refusal.message, "Domain wird bereits verwendet");
    }
    EXPECT_EQ(recorder.calls(), Calls{});
    EXPECT_EQ(test::fileText(foreign), "server { }\n");
    // Not even the catch-all is written, so the ownership check comes before the first stage of
    // obtaining.
    EXPECT_FALSE(std::filesystem::exists(paths.catchall));
}

TEST_F(GroupwareChanges, TheVhostNeedsItsLineageAndGoesInATransaction) {
    exec::RecordingRunner recorder;
    auto installed = installGroupwareVhost(cfg, domain, paths);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().status, 500);
    EXPECT_EQ(installed.error().error, certMissing);
    EXPECT_EQ(installed.error().message, "Vhost konnte nicht geschrieben werden");
    // The lineage is checked before anything is written, so there is nothing to roll back and no
    // reason to reload nginx.
    EXPECT_EQ(recorder.calls(), Calls{});
    EXPECT_TRUE(std::filesystem::is_empty(paths.vhostDir));

    // A vhost the agent wrote is removed, and nginx tested and reloaded.
    const std::string vhost = dir.write(
        "nginx/sites-enabled/groupware-" + domain + ".conf",
        groupwareHTTPSVhost(domain, groupwareCertDir(domain), "/assets", "127.0.0.1").value());
    // The file was rendered by the agent's own vhost builder, which is what lets the removal
    // accept it.
    ASSERT_TRUE(removeGroupwareHost(cfg, domain, paths));
    EXPECT_EQ(recorder.calls(), nginxTestAndReload);
    EXPECT_FALSE(std::filesystem::exists(vhost));
}

}  // namespace
}  // namespace tamrel::mailsvc
