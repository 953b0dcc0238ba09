// The external PHP repository at start, the step called directly: the real apt-cache (Debian 12
// has no php8.3-fpm; a stand-in answers the probe where a test wants it found), the recording
// apt-get, the key served over HTTPS from a local origin and dearmored by the real gpg.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "roles/php_branches/orvek_php_repo.hpp"
#include "startup/host/orvek_php_repo.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/https_origin.hpp"
#include "support/signing_key.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace stdfs = std::filesystem;

const std::string served = "/tmp/orvek-origin";
const std::string listDir = "/etc/apt/sources.list.d/";
const std::string canonical = listDir + "orvek-php.list";
const std::string keyring = "/etc/apt/keyrings/orvek-php.gpg";
constexpr const char* aptLog = "/run/sandbox/apt-get.log";

int aptUpdates() {
    if (!stdfs::exists(aptLog)) return 0;
    const std::string log = fileText(aptLog);
    int updates = 0;
    for (size_t at = log.find("\tupdate -qq"); at != std::string::npos;
         at = log.find("\tupdate -qq", at + 1)) {
        ++updates;
    }
    return updates;
}

class OrvekRepoTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        origin = serveHttpsOrigin(served);
        makeSigningKey("php@example.org", "/tmp/orvek.asc", "/tmp/orvek.gpg");
        osRelease = fileText("/etc/os-release");
        cfg.phpRepositoryHost = origin.substr(std::string("https://").size());
    }

    void SetUp() override {
        // The start keeps a search that found the branch: each case starts without that record.
        shell("rm -f " + listDir + "*.list " + keyring + " " + aptLog +
              " /run/sandbox/bin/apt-cache /run/sandbox/bin/lsb_release"
              " /var/lib/tamrel/startup-inputs.json && rm -rf " +
              served + "/php && install -D -m 0644 /tmp/orvek.asc " + served + "/php/apt.gpg");
        put("/etc/os-release", osRelease);
    }

    // Runs the step; what it logged.
    static std::string ensure() {
        StdoutCapture logged;
        startup::ensureOrvekRepo(cfg);
        return logged.text();
    }

    static std::string host() { return cfg.phpRepositoryHost; }

    static inline std::string origin;
    static inline std::string osRelease;
    static inline Config cfg;
};

TEST_F(OrvekRepoTest, DuplicateListsCollapseAndAFindableBranchFetchesNoKey) {
    const std::string first = "deb https://" + host() + "/php/ bookworm main";
    put(listDir + "orvek-php.list", "# old\n" + first + "\n");
    put(listDir + "php.list", "deb https://" + host() + "/php/ trixie main\n");
    put(listDir + "other.list", "deb https://elsewhere.example/php/ bookworm main\n");

    // Without ID=debian nothing happens, not even the collapse.
    put("/etc/os-release", "ID=ubuntu\nVERSION_CODENAME=noble\n");
    ensure();
    EXPECT_TRUE(stdfs::exists(listDir + "php.list"));
    EXPECT_EQ(aptUpdates(), 0);

    put("/etc/os-release", osRelease);
    put("/run/sandbox/bin/apt-cache",
        "#!/bin/sh\n[ \"$*\" = 'search --names-only ^php8\\.3-fpm$' ] && { echo 'php8.3-fpm - "
        "FPM'; exit 0; "
        "}\n"
        "exec /usr/bin/apt-cache \"$@\"\n",
        0755);
    const std::string logged = ensure();
    EXPECT_FALSE(stdfs::exists(listDir + "php.list"));
    EXPECT_EQ(fileText(canonical), first + "\n");
    EXPECT_EQ(fileText(listDir + "other.list"),
              "deb https://elsewhere.example/php/ bookworm main\n");
    EXPECT_THAT(logged, HasSubstr("reconciled duplicate orvek PHP source"));
    EXPECT_EQ(aptUpdates(), 1);
    EXPECT_FALSE(stdfs::exists(keyring));
    EXPECT_THAT(logged, Not(HasSubstr("missing")));

    // Converged: the next start writes, removes and refreshes nothing.
    const auto written = stdfs::last_write_time(canonical);
    EXPECT_EQ(ensure(), "");
    EXPECT_EQ(stdfs::last_write_time(canonical), written);
    EXPECT_EQ(aptUpdates(), 1);
}

TEST_F(OrvekRepoTest, AMissingRepositoryGetsItsOwnKeyringAndASignedByList) {
    // No lsb_release: the codename comes from /etc/os-release.
    put("/run/sandbox/bin/lsb_release", "#!/bin/sh\nexit 127\n", 0755);
    put("/etc/os-release", "PRETTY_NAME=\"Debian\"\nID=debian\nVERSION_CODENAME=testname\n");
    const std::string logged = ensure();

    EXPECT_EQ(fileText(keyring), fileText("/tmp/orvek.gpg"));
    EXPECT_EQ(fileText(canonical),
              "deb [signed-by=" + keyring + "] " + origin + "/php/ testname main\n");
    EXPECT_FALSE(stdfs::exists("/etc/apt/trusted.gpg.d/php.gpg"));
    EXPECT_EQ(aptUpdates(), 1);
    EXPECT_THAT(logged, HasSubstr("hardening: Orvek PHP repository missing"));
    // The index still lacks php8.3-fpm here: the list stays, with the warning.
    EXPECT_THAT(logged, HasSubstr("installed but verification failed"));
    CommandResult policy = runShell("apt-cache policy php8.2-fpm 2>&1");
    EXPECT_EQ(policy.status, 0) << policy.output;
    EXPECT_THAT(policy.output, Not(HasSubstr("E:")));
}

// A search that found nothing is not run again while the package indexes stay as they were.
TEST_F(OrvekRepoTest, ASearchThatFoundNothingIsKeptWhileTheIndexesStay) {
    const std::string calls = "/run/apt-cache.calls";
    const std::string newIndex = "/var/lib/apt/lists/new.example_dists_main_binary-amd64_Packages";
    put("/run/sandbox/bin/apt-cache",
        "#!/bin/sh\n[ \"$1\" = search ] && { echo \"$*\" >>" + calls +
            "; exit 0; }\nexec /usr/bin/apt-cache \"$@\"\n",
        0755);
    shell("rm -f " + calls);
    auto searches = [&] {
        return stdfs::exists(calls) ? std::ranges::count(fileText(calls), '\n') : 0;
    };
    EXPECT_THAT(ensure(), HasSubstr("installed but verification failed"));
    EXPECT_EQ(searches(), 1);
    EXPECT_THAT(ensure(), HasSubstr("installed but verification failed"));
    EXPECT_EQ(searches(), 1);
    // A changed index is searched again.
    put(newIndex, "");
    ensure();
    stdfs::remove(newIndex);
    EXPECT_EQ(searches(), 2);
}

TEST_F(OrvekRepoTest, AKeyThatCannotBeFetchedOverHTTPSWritesNoList) {
    struct Case {
        std::string name;
        std::string prepare;  // run on the origin's files
        std::string cause;
    };
    for (const Case& c : {
             Case{"gone", "rm " + served + "/php/apt.gpg", "HTTP status 404"},
             Case{"redirect to plain HTTP",
                  "rm " + served + "/php/apt.gpg && printf 'http://" + host() + "/php/k.gpg' >" +
                      served + "/php/apt.gpg.redirect",
                  "redirect"},
             Case{"larger than a key", "head -c 1100000 /dev/zero >" + served + "/php/apt.gpg",
                  "larger than"},
         }) {
        SetUp();
        shell(c.prepare);
        const std::string logged = ensure();
        EXPECT_THAT(logged, HasSubstr("hardening: Orvek GPG key download failed")) << c.name;
        EXPECT_THAT(logged, HasSubstr(c.cause)) << c.name;
        EXPECT_FALSE(stdfs::exists(canonical)) << c.name;
        EXPECT_FALSE(stdfs::exists(keyring)) << c.name;
        EXPECT_EQ(aptUpdates(), 0) << c.name;
    }
}

// The install route's form: a host without any list of the repository gets it, but never a list
// without the key that signs it.
TEST_F(OrvekRepoTest, SetUpOnInstallWritesTheListOnlyWithItsKey) {
    shell("rm " + served + "/php/apt.gpg");
    roles::reconcileOrvekPHPRepo(host(), true, {});
    EXPECT_FALSE(stdfs::exists(canonical));
    EXPECT_EQ(aptUpdates(), 0);

    SetUp();
    roles::reconcileOrvekPHPRepo(host(), true, {});
    EXPECT_EQ(fileText(keyring), fileText("/tmp/orvek.gpg"));
    EXPECT_THAT(fileText(canonical),
                testing::StartsWith("deb [signed-by=" + keyring + "] " + origin + "/php/ "));
    EXPECT_EQ(aptUpdates(), 1);
}

}  // namespace
}  // namespace tamrel::test
