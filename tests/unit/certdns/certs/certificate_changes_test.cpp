/*
 * Exercises obtaining, renewing, revoking and deleting certificates, with a RecordingRunner
 * standing in for certbot, nginx and systemctl. The fixture supplies paths below a temporary root,
 * so the lineages and renewal files a test needs are ones it wrote itself. The recorder is not
 * passed in; it must be constructed before the call it observes, and most blocks use a new one so
 * that their command list starts empty. The tests check the order of the steps as well: a refusal
 * leaves the list empty, and a failing certbot ends it before nginx is touched.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certdns/certs/lineage_changes.hpp"
#include "certdns/certs/obtain_certificate.hpp"
#include "core/exec/recording_runner.hpp"
#include "support/test_certs.hpp"
#include "support/test_root.hpp"

namespace tamrel::certdns {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The configuration is tested before the reload, in this order, wherever both commands are
// expected.
const Args testNginx = {"nginx", "-t"};
const Args reloadNginx = {"nginx", "-s", "reload"};
const Args nginxNotRunning = {"systemctl", "is-active", "--quiet", "nginx"};

// Puts the same text on both streams, so the expected errors hold whichever of them is read.
exec::RunResult certbotSays(int exitCode, std::string said) {
    return exec::RunResult{.exitCode = exitCode, .out = said, .err = said};
}

// Gives each test its own temporary root, an unset pip pin and a default Config.
class CertificateChanges : public ::testing::Test {
  protected:
    LineagePaths paths() const {
        // "/" is a root-only directory that exists, so taking it as the webroot makes nothing.
        LineagePaths paths = dir.lineage();
        paths.webroot = "/";
        return paths;
    }

    test::TestRoot dir;
    PipPin noPin;
    Config cfg;
};

TEST_F(CertificateChanges, ObtainRunsCertbotForTheLineageUnlessOneCoversEveryName) {
    // Aliases are cleaned before use: the first is trimmed, the second repeats the domain and is
    // dropped, and the third is no valid host name and is dropped. Two -d arguments remain.
    const ObtainSSLRequest request{.Domain = "example.test",
                                   .Email = "ops@example.test",
                                   .Aliases = {" www.example.test ", "example.test", "bad name!"}};
    const Args certonly = {"certbot",
                           "certonly",
                           "--non-interactive",
                           "--agree-tos",
                           "--email",
                           "ops@example.test",
                           "--webroot",
                           "-w",
                           "/",
                           "-d",
                           "example.test",
                           "-d",
                           "www.example.test",
                           "--expand",
                           "--cert-name",
                           "example.test",
                           "--preferred-chain",
                           "ISRG Root X1"};
    struct Case {
        const char* name;
        std::vector<std::string> liveNames;  // the names of the lineage already there, if any
        bool reused;
        Calls calls;
    };
    // A lineage is reused only if it has both requested names, whatever their case or order. One
    // with example.test alone goes through certbot again, under the same --cert-name with
    // --expand. nginx is tested and reloaded in all three cases, even when no certificate was
    // issued.
    const Case cases[] = {
        {"no lineage", {}, false, {certonly, testNginx, reloadNginx}},
        {"lineage without an alias", {"example.test"}, false, {certonly, testNginx, reloadNginx}},
        {"lineage with every name",
         {"www.example.test", "EXAMPLE.test"},
         true,
         {testNginx, reloadNginx}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new live directory for each case, so a lineage made for one case cannot be found by
        // the next.
        test::TempDir live;
        LineagePaths where = paths();
        where.live = live.path() + "/";
        if (!c.liveNames.empty()) {
            // The directory has to be named after the domain, since that is where the lineage is
            // looked up.
            ASSERT_FALSE(
                test::makeTestCert(live / "example.test", "", c.liveNames).certPath.empty());
        }
        // No answers are set, so each command counts as successful.
        exec::RecordingRunner recorder;
        auto obtained = obtainCertificate(request, {.hetznerPipPin = noPin, .paths = where});
        ASSERT_TRUE(obtained) << obtained.error().error;
        EXPECT_EQ(obtained->reused, c.reused);
        EXPECT_EQ(recorder.calls(), c.calls);
    }
}

TEST_F(CertificateChanges, ObtainRefusals) {
    struct Case {
        const char* name;
        std::string method;
        std::string webroot;
        bool certbotFails;
        int status;
        std::string error;
        std::string message;
        // How many commands ran before the refusal: 1 means certbot alone, 0 that the request was
        // turned down before it.
        size_t calls;
    };
    // An empty method gets as far as the webroot check, so it is handled as webroot validation. An
    // unknown method is the caller's mistake and gives 400, while the other two give 500.
    const Case cases[] = {
        {"certbot fails", "http", "/", true, 500,
         "certbot certonly failed: exit status 1: Challenge failed for domain example.test",
         "SSL-Zertifikat konnte nicht beantragt werden", 1},
        // Under /tmp anyone could make the directory again once it is gone: root writes
        // challenge files only where no one else can lead them.
        {"webroot others could replace", "", dir.path() + "/webroot", false, 500,
         "acme webroot: create " + dir.path() +
             "/webroot: exists, but not as a directory only root can change",
         "SSL-Zertifikat konnte nicht beantragt werden", 0},
        {"unknown method", "carrier-pigeon", "/", false, 400,
         "unknown validation method: carrier-pigeon", "Unbekannte SSL-Validierungsmethode", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        if (c.certbotFails) {
            // An answer is matched by the start of the command: {"certbot"} applies whatever
            // arguments follow.
            recorder.answer({"certbot"},
                            certbotSays(1, "Challenge failed for domain example.test\n"));
        }
        LineagePaths where = paths();
        where.webroot = c.webroot;
        auto obtained = obtainCertificate(
            {.Domain = "example.test", .Email = "ops@example.test", .ValidationMethod = c.method},
            {.hetznerPipPin = noPin, .paths = where});
        ASSERT_FALSE(obtained);
        EXPECT_EQ(obtained.error().status, c.status);
        EXPECT_EQ(obtained.error().error, c.error);
        EXPECT_EQ(obtained.error().message, c.message);
        EXPECT_EQ(recorder.calls().size(), c.calls);
    }
}

// Walks through renewal in the order of its checks: the renewal file must exist, its hooks must
// lie where only root can change them, then certbot runs, and nginx is considered only after
// certbot succeeded. The blocks build on each other through the renewal file in the shared root,
// so their order matters.
TEST_F(CertificateChanges, ForceRenewNeedsTheLineageAndRefusesHooksOthersCouldReplace) {
    const Args renew = {"certbot",
                        "renew",
                        "--cert-name",
                        "example.test",
                        "--force-renewal",
                        "--preferred-chain",
                        "ISRG Root X1",
                        "--non-interactive",
                        "--no-random-sleep-on-renew"};
    {
        // Nothing has been written below the root yet. The next block adds only the renewal file
        // and gets past this 404, so that file is what makes the lineage count as present.
        exec::RecordingRunner recorder;
        auto missing = renewCertificate(cfg, "example.test", paths());
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().status, 404);
        EXPECT_EQ(missing.error().error, "cert_not_found");
        EXPECT_TRUE(recorder.calls().empty());
    }
    {
        // The hook's directory is what matters: this test writes no script there, and the path is
        // refused all the same because it lies below a temporary directory.
        dir.write("letsencrypt/renewal/example.test.conf",
                  "[renewalparams]\nmanual_auth_hook = " + dir.path() + "/hooks/auth.sh\n");
        exec::RecordingRunner recorder;
        auto refused = renewCertificate(cfg, "example.test", paths());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status, 409);
        EXPECT_EQ(refused.error().error,
                  "renewal hook " + dir.path() +
                      "/hooks/auth.sh lies where users other than root can create or replace "
                      "it; obtain the certificate again");
        EXPECT_TRUE(recorder.calls().empty());
    }
    // Replaces the same renewal file by one without a hook, which lifts the refusal for the rest
    // of the test.
    dir.write("letsencrypt/renewal/example.test.conf",
              "[renewalparams]\nauthenticator = webroot\n");
    {
        exec::RecordingRunner recorder;
        recorder.answer({"certbot"}, certbotSays(1, "Failed to renew certificate example.test\n"));
        auto failed = renewCertificate(cfg, "example.test", paths());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().status, 500);
        // The error has only the exit status here; what certbot said goes into the message shown
        // to the user.
        EXPECT_EQ(failed.error().error, "certbot renew failed: exit status 1");
        EXPECT_EQ(failed.error().message,
                  "Erneuerung fehlgeschlagen: Failed to renew certificate example.test");
        EXPECT_EQ(recorder.calls(), Calls{renew});
    }
    exec::RecordingRunner recorder;
    recorder.answer({"certbot"}, exec::RunResult{.exitCode = 0, .out = "Congratulations\n"});
    // Exit status 3 tells that nginx is not active. Renewal still succeeds, but the configuration
    // test and the reload are left out, so the command list ends with this query.
    recorder.answer(nginxNotRunning, exec::RunResult{.exitCode = 3});
    auto renewed = renewCertificate(cfg, "example.test", paths());
    ASSERT_TRUE(renewed) << renewed.error().error;
    // On success the caller gets certbot's output without the final line feed.
    EXPECT_EQ(*renewed, "Congratulations");
    EXPECT_EQ(recorder.calls(), (Calls{renew, nginxNotRunning}));
}

TEST_F(CertificateChanges, RevokeAndDeleteRunCertbotAndSayWhyItFailed) {
    {
        // One recorder for both calls, so the list also shows their order and that neither is
        // followed by an nginx command. Revoking carries --delete-after-revoke, which removes the
        // lineage in the same run.
        exec::RecordingRunner recorder;
        ASSERT_TRUE(revokeCertificate(cfg, "unused-lineage.test"));
        ASSERT_TRUE(deleteCertificate(cfg, "unused-lineage.test"));
        EXPECT_EQ(recorder.calls(),
                  (Calls{{"certbot", "revoke", "--cert-name", "unused-lineage.test",
                          "--non-interactive", "--delete-after-revoke"},
                         {"certbot", "delete", "--cert-name", "unused-lineage.test",
                          "--non-interactive"}}));
    }
    exec::RecordingRunner recorder;
    // This answer is not used up by the first call: the revocation and the deletion below both
    // fail because of it.
    recorder.answer({"certbot"}, certbotSays(1, "No certificate found with name x\n"));
    auto revoked = revokeCertificate(cfg, "unused-lineage.test");
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().status, 500);
    // Unlike renewal, certbot's own words go into the error here, and the message is a fixed
    // sentence.
    EXPECT_EQ(revoked.error().error,
              "certbot revoke failed: exit status 1: No certificate found with name x");
    EXPECT_EQ(revoked.error().message, "SSL-Zertifikat konnte nicht widerrufen werden");
    auto deleted = deleteCertificate(cfg, "unused-lineage.test");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message, "SSL-Zertifikat konnte nicht gelöscht werden");
}

}  // namespace
}  // namespace tamrel::certdns
