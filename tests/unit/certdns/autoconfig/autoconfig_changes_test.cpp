/*
 * Runs enableAutoconfig up to the two points where it gives up before writing a vhost: certbot
 * failing, and certbot succeeding without leaving a lineage. A RecordingRunner takes the commands,
 * so certbot never really runs and no certificate appears. Each case compares the status, the
 * technical error, the German message and the full list of commands.
 */
#include "certdns/autoconfig/autoconfig_changes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::certdns {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// A domain no host of the test machine has a lineage or vhost for.
const std::string domain = "autoconfig-unit.test";

// Builds the certbot command expected for the domain. The account arguments go between --expand
// and --preferred-chain, and the comparison depends on that order.
Args certonlyWith(const Args& account) {
    Args argv = {"certbot",
                 "certonly",
                 "--webroot",
                 "-w",
                 "/var/www/html",
                 "-d",
                 "autoconfig." + domain,
                 "-d",
                 "autodiscover." + domain,
                 "--cert-name",
                 "tamrel-autoconfig-" + domain,
                 "--non-interactive",
                 "--agree-tos",
                 "--expand"};
    argv.insert(argv.end(), account.begin(), account.end());
    argv.insert(argv.end(), {"--preferred-chain", "ISRG Root X1"});
    return argv;
}

// certbot's own run is the only command: without the lineage it should have made, no vhost is
// written and nginx is left alone.
TEST(AutoconfigChanges, CertbotRunsForBothNamesAndNoVhostComesWithoutItsCertificate) {
    const Config cfg;
    struct Case {
        const char* name;
        std::string email;
        bool certbotFails;
        std::string error;
        std::string message;
        Args account;
    };
    // An address is passed on with --email; an empty one becomes
    // --register-unsafely-without-email. The second case sets no answer, so the recorder reports
    // success and the missing lineage is what stops the run.
    const Case cases[] = {
        {"certbot fails",
         "ops@example.test",
         true,
         "certbot autoconfig failed: exit status 1: Challenge failed",
         "Zertifikat konnte nicht ausgestellt werden",
         {"--email", "ops@example.test"}},
        {"no lineage after the run",
         "",
         false,
         "cert not found at /etc/letsencrypt/live/tamrel-autoconfig-" + domain,
         "Vhost konnte nicht geschrieben werden",
         {"--register-unsafely-without-email"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        if (c.certbotFails) {
            // Only the error stream is filled. Its text ends up behind the exit status with the
            // final line feed removed.
            recorder.answer({"certbot"},
                            exec::RunResult{.exitCode = 1, .err = "Challenge failed\n"});
        }
        // The recorder has to exist by now, as it is not an argument and a real certbot would be
        // started otherwise.
        auto enabled = enableAutoconfig(cfg, domain, c.email);
        ASSERT_FALSE(enabled);
        EXPECT_EQ(enabled.error().status, 500);
        EXPECT_EQ(enabled.error().error, c.error);
        EXPECT_EQ(enabled.error().message, c.message);
        EXPECT_EQ(recorder.calls(), Calls{certonlyWith(c.account)});
    }
}

}  // namespace
}  // namespace tamrel::certdns
