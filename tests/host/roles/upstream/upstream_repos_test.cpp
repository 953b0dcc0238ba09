// The vendor repositories every start configures: keys served over HTTPS from a local origin,
// dearmored by the real gpg, files read back by the real apt-cache, and apt-get's index refresh
// recorded by the sandbox's apt-get.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/ascii.hpp"
#include "support/agent_process.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/https_origin.hpp"
#include "support/signing_key.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string served = "/tmp/vendor-origin";
const char* const keyPaths[] = {"apt-stable/gpg.key", "FD380FBB-pub.asc",
                                "mariadb_release_signing_key.asc", "DOVECOT-REPO-GPG-2.4",
                                "keys/nginx_signing.key"};

class UpstreamReposTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        origin = serveHttpsOrigin(served);
        // One armoured public key, published under every vendor's key path.
        makeSigningKey("vendor@example.org", "/tmp/vendor.asc", "/tmp/vendor.gpg");
        for (const char* path : keyPaths) {
            shell("install -D -m 0644 /tmp/vendor.asc " + served + "/" + path);
        }
    }

    // Starts the agent once with its start-up run and stops it; the apt-get runs it made.
    static int startOnce(std::map<std::string, std::optional<std::string>> switches = {}) {
        shell("rm -f /run/sandbox/apt-get.log");
        AgentOptions options;
        const std::string host = origin.substr(std::string("https://").size());
        for (const char* name :
             {"RSPAMD", "POWERDNS", "MARIADB_KEY", "MARIADB", "DOVECOT", "NGINX"}) {
            options.env[std::string("UPSTREAM_") + name + "_HOST"] = host;
        }
        for (auto& [name, value] : switches) options.env[name] = value;
        AgentProcess agent;
        EXPECT_TRUE(agent.start(options));
        logged = agent.output();
        int updates = 0;
        for (const std::string& line : lines(fileText("/run/sandbox/apt-get.log"))) {
            updates += line.ends_with("\tupdate -qq");
        }
        return updates;
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    static std::string host() { return origin.substr(std::string("https://").size()); }

    static inline std::string origin;
    static inline std::string logged;  // what the last start logged
};

TEST_F(UpstreamReposTest, StartsConfigureTheEnabledVendorsOnceAndKeepWhatTheyCannotFetch) {
    EXPECT_EQ(startOnce(), 1);
    for (const char* repo : {"rspamd", "powerdns", "mariadb", "dovecot"}) {
        EXPECT_EQ(fileText(std::string("/etc/apt/keyrings/tamrel-") + repo + ".gpg"),
                  fileText("/tmp/vendor.gpg"))
            << repo;
    }
    EXPECT_FALSE(std::filesystem::exists("/etc/apt/sources.list.d/tamrel-nginx.list"));
    std::string codename = runShell("lsb_release -sc").output;
    codename.erase(codename.find_last_not_of('\n') + 1);
    EXPECT_EQ(fileText("/etc/apt/sources.list.d/tamrel-dovecot.list"),
              "deb [signed-by=/etc/apt/keyrings/tamrel-dovecot.gpg] https://" + host() +
                  "/ce-2.4-latest/debian/" + codename + " " + codename + " main\n");
    EXPECT_EQ(fileText("/etc/apt/preferences.d/tamrel-dovecot.pref"),
              "Package: dovecot-*\nPin: origin \"" + host() + "\"\nPin-Priority: 1001\n\n");
    // apt itself accepts the source lists and pin files.
    CommandResult policy = runShell("apt-cache policy dovecot-core rspamd 2>&1");
    EXPECT_EQ(policy.status, 0) << policy.output;
    EXPECT_THAT(policy.output, Not(HasSubstr("E:")));

    // nginx opted in, MariaDB switched off: its files stay as they were.
    const std::string mariadbList = fileText("/etc/apt/sources.list.d/tamrel-mariadb.list");
    EXPECT_EQ(startOnce({{"TAMREL_UPSTREAM_NGINX", "On"}, {"TAMREL_UPSTREAM_MARIADB", "OFF"}}), 1);
    EXPECT_EQ(fileText("/etc/apt/sources.list.d/tamrel-nginx.list"),
              "deb [signed-by=/etc/apt/keyrings/tamrel-nginx.gpg] https://" + host() +
                  "/packages/debian " + codename + " nginx\n");
    EXPECT_EQ(fileText("/etc/apt/sources.list.d/tamrel-mariadb.list"), mariadbList);

    // Nothing changed: nothing written, no index refresh.
    EXPECT_EQ(startOnce({{"TAMREL_UPSTREAM_NGINX", "on"}}), 0);

    // rspamd's key is gone from its origin: its keyring stays. Dovecot never had one: no
    // source list is written for it.
    shell("rm " + served + "/apt-stable/gpg.key " + served + "/DOVECOT-REPO-GPG-2.4");
    shell(
        "rm /etc/apt/keyrings/tamrel-dovecot.gpg /etc/apt/sources.list.d/tamrel-dovecot.list "
        "/etc/apt/preferences.d/tamrel-dovecot.pref");
    EXPECT_EQ(startOnce(), 0);
    EXPECT_EQ(fileText("/etc/apt/keyrings/tamrel-rspamd.gpg"), fileText("/tmp/vendor.gpg"));
    EXPECT_FALSE(std::filesystem::exists("/etc/apt/sources.list.d/tamrel-dovecot.list"));
    EXPECT_FALSE(std::filesystem::exists("/etc/apt/keyrings/tamrel-dovecot.gpg"));
}

TEST_F(UpstreamReposTest, AKeyInPlaceStaysAndAFreshHostTakesOnlyTheNamedKey) {
    for (const char* path : keyPaths) {
        shell("install -D -m 0644 /tmp/vendor.asc " + served + "/" + path);
    }
    startOnce();
    const std::string kept = fileText("/tmp/vendor.gpg");
    // The origins turn hostile: each serves a key of the intruder's from now on.
    makeSigningKey("intruder@example.org", "/tmp/intruder.asc", "/tmp/intruder.gpg");
    for (const char* path : keyPaths) {
        shell("install -m 0644 /tmp/intruder.asc " + served + "/" + path);
    }
    EXPECT_EQ(startOnce(), 0);
    for (const char* repo : {"rspamd", "powerdns", "mariadb", "dovecot"}) {
        EXPECT_EQ(fileText(std::string("/etc/apt/keyrings/tamrel-") + repo + ".gpg"), kept) << repo;
    }

    // A fresh host whose operator named the vendor's fingerprint (in any letter case).
    auto fingerprintOf = [](const std::string& key) {
        std::string fpr = runShell("gpg --show-keys --with-colons " + key +
                                   " 2>/dev/null | awk -F: '/^fpr/ {print $10; exit}'")
                              .output;
        return fpr.substr(0, fpr.find('\n'));
    };
    const std::string vendor = fingerprintOf("/tmp/vendor.asc");
    ASSERT_EQ(vendor.size(), 40u);
    const std::string named = "mariadb=" + vendor + ",dovecot=" + text::toLowerAscii(vendor);
    shell(
        "rm /etc/apt/keyrings/tamrel-dovecot.gpg /etc/apt/sources.list.d/tamrel-dovecot.list "
        "/etc/apt/preferences.d/tamrel-dovecot.pref");
    EXPECT_EQ(startOnce({{"APT_KEY_FINGERPRINTS", named}}), 0);
    EXPECT_FALSE(std::filesystem::exists("/etc/apt/keyrings/tamrel-dovecot.gpg"));
    EXPECT_FALSE(std::filesystem::exists("/etc/apt/sources.list.d/tamrel-dovecot.list"));
    EXPECT_THAT(logged, HasSubstr("upstream-repos: key refused"));
    EXPECT_THAT(logged, HasSubstr(text::toLowerAscii(fingerprintOf("/tmp/intruder.asc"))));

    shell("install -m 0644 /tmp/vendor.asc " + served + "/DOVECOT-REPO-GPG-2.4");
    EXPECT_EQ(startOnce({{"APT_KEY_FINGERPRINTS", named}}), 1);
    EXPECT_EQ(fileText("/etc/apt/keyrings/tamrel-dovecot.gpg"), kept);
    EXPECT_THAT(logged, Not(HasSubstr("key refused")));
}

}  // namespace
}  // namespace tamrel::test
