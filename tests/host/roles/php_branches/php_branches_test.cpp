// PHP branches through the API: the recording apt-get for packages, the real php8.2 and phpenmod,
// the fake systemctl with the real php-fpm8.2, and the repository key and an ionCube archive
// fixture (a placeholder loader) served over HTTPS from a local origin.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/https_origin.hpp"
#include "support/sha256_hex.hpp"
#include "support/signing_key.hpp"
#include "support/tar_gz.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace stdfs = std::filesystem;

// Exercises the agent's PHP version endpoints end to end and checks the outcome in the HTTP
// answers, in the files under /etc/php and the extension directory, and in the recorded apt-get
// and systemctl calls. The suite set-up lays out an HTTPS origin and starts one agent against it;
// the tests then share that agent, the file system and the logs. A test that reads the apt-get log
// therefore removes it first, and one that checks systemctl notes the call count beforehand and
// looks only at later calls. Package failures are steered by writing names to the fail file, which
// has to be cleared again.
const std::string served = "/tmp/php-origin";
const std::string archivePath = served + "/loader_downloads/ioncube_loaders_lin_x86-64.tar.gz";
const std::string loaderBytes = "placeholder ionCube loader for 8.2\n";
constexpr const char* aptLog = "/run/sandbox/apt-get.log";
constexpr const char* aptFail = "/run/sandbox/apt-get.fail";

// A final newline adds no empty entry, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The arguments of the apt-get calls so far.
std::vector<std::string> aptCalls() {
    std::vector<std::string> calls;
    // No log yet counts as no calls, so a test may delete the file and still expect an empty list.
    for (const std::string& line : lines(stdfs::exists(aptLog) ? fileText(aptLog) : "")) {
        // Keeps what follows the first tab. A line without a tab stays whole, because npos + 1
        // wraps to 0.
        calls.push_back(line.substr(line.find('\t') + 1));
    }
    return calls;
}

class PHPBranchesTest : public AgentSuite {
  protected:
    // The key and the archive must lie in the origin's tree before startAgent, because the agent
    // adds the repository while starting.
    static void SetUpTestSuite() {
        origin = serveHttpsOrigin(served);
        makeSigningKey("php@example.org", "/tmp/php-repo.asc", "/tmp/php-repo.gpg");
        shell("install -D -m 0644 /tmp/php-repo.asc " + served + "/php/apt.gpg");
        const std::string archive =
            tarGz({tarDir("ioncube/"), tarFile("ioncube/ioncube_loader_lin_8.2.so", loaderBytes),
                   tarFile("ioncube/LICENSE.txt", "licence\n")});
        put(archivePath, archive);
        // The branch's extension directory is part of the read-only /usr: a writable copy of it
        // stands in its place.
        extensionDir = runShell("php8.2 -r 'echo ini_get(\"extension_dir\");'").output;
        // The copy comes before the mount, which hides the original directory: the branch's own
        // extensions stay loadable and the loader can be written beside them.
        shell("cp -a " + extensionDir + " /tmp/php-ext && mount --bind /tmp/php-ext " +
              extensionDir);

        AgentOptions options;
        // This setting takes the host without its scheme, while the ionCube one below takes the
        // whole address.
        options.env["PHP_REPOSITORY_HOST"] = origin.substr(std::string("https://").size());
        options.env["IONCUBE_DOWNLOAD_URL"] = origin;
        // The digest is fixed for the agent's lifetime, so a test can cause a mismatch just by
        // overwriting the served archive.
        options.env["IONCUBE_LOADER_SHA256"] = sha256Hex(archive);
        startAgent(options);
        slow = std::make_unique<HttpClient>(agent->baseUrl(), agent->token(), 600s);
    }
    static void TearDownTestSuite() {
        slow.reset();
        AgentSuite::TearDownTestSuite();
    }

    // A function rather than a constant, because extensionDir is only filled in by the suite
    // set-up.
    static std::string loaderPath() { return extensionDir + "/ioncube_loader_lin_8.2.so"; }

    static inline std::string origin;
    static inline std::string extensionDir;
    static inline std::unique_ptr<HttpClient> slow;  // installs hold their request for long
};

TEST_F(PHPBranchesTest, StartAddsTheRepositoryUnderItsOwnKeyring) {
    std::string codename = runShell("lsb_release -sc").output;
    // Cuts the trailing newline, which would otherwise end up inside the expected sources line.
    codename.erase(codename.find_last_not_of('\n') + 1);
    // The origin serves the armored .asc file, yet the keyring must equal the .gpg one, so storing
    // the download unchanged would fail here.
    EXPECT_EQ(fileText("/etc/apt/keyrings/orvek-php.gpg"), fileText("/tmp/php-repo.gpg"));
    EXPECT_EQ(fileText("/etc/apt/sources.list.d/orvek-php.list"),
              "deb [signed-by=/etc/apt/keyrings/orvek-php.gpg] " + origin + "/php/ " + codename +
                  " main\n");
    // A key in trusted.gpg.d would be accepted for every repository, not just for the one that
    // names it in signed-by.
    EXPECT_FALSE(stdfs::exists("/etc/apt/trusted.gpg.d/php.gpg"));
    CommandResult policy = runShell("apt-cache policy php8.2-fpm 2>&1");
    EXPECT_EQ(policy.status, 0) << policy.output;
    EXPECT_THAT(policy.output, Not(HasSubstr("E:")));
    // Debian 12 has no php8.3-fpm and the sandbox no mirror: the index still lacks it.
    EXPECT_TRUE(
        agent->waitForLog("hardening: Orvek repository installed but verification failed "
                          "— multiple PHP versions may not be available"));
}

TEST_F(PHPBranchesTest, InstallRunsItsStepsAndLoadsIonCubeFromTheVerifiedArchive) {
    const std::string etc = "/etc/php/8.2";
    const std::string ini = "zend_extension=" + loaderPath() + "\n";
    shell("rm -f /run/sandbox/apt-get.log && echo php8.2-imagick >/run/sandbox/apt-get.fail");
    // A leftover under another priority prefix: the install has to remove it, or PHP would still
    // be told to load the old path.
    put(etc + "/fpm/conf.d/20-ioncube.ini", "zend_extension=/old/loader.so\n");
    const size_t systemctlBefore = systemctlCalls().size();

    HttpResponse installed = slow->post("/api/v1/php-versions/install", Json{{"version", "8.2"}});
    ASSERT_EQ(installed.status, 200) << installed.body;
    // 16 is the three core packages plus 13 of the 14 modules below; imagick is the one made to
    // fail.
    EXPECT_EQ(installed.json()["message"],
              "PHP 8.2 installiert (16 Module, 1 übersprungen: imagick)");
    EXPECT_EQ(installed.json()["data"], (Json{{"installed", 16}, {"skipped", {"imagick"}}}));

    std::vector<std::string> expected = {"update -qq",
                                         "install -y php8.2-fpm php8.2-cli php8.2-common"};
    for (const char* module : {"mysqlnd", "mysql", "curl", "gd", "mbstring", "xml", "zip", "intl",
                               "bcmath", "imagick", "redis", "soap", "opcache", "phar"}) {
        expected.push_back(std::string("install -y php8.2-") + module);
    }
    // Compares the whole list in order. Each module has its own call, and redis to phar still
    // follow the failing imagick.
    EXPECT_THAT(aptCalls(), ElementsAreArray(expected));

    EXPECT_EQ(fileText(loaderPath()), loaderBytes);
    // PHP reads conf.d in name order, so the 00 prefix puts ionCube ahead of other Zend extensions
    // such as opcache, as it requires.
    for (const char* file : {"/mods-available/ioncube.ini", "/cli/conf.d/00-ioncube.ini",
                             "/fpm/conf.d/00-ioncube.ini"}) {
        EXPECT_EQ(fileText(etc + file), ini) << file;
        EXPECT_EQ(modeOf(etc + file) & 07777, 0644u) << file;
    }
    EXPECT_FALSE(stdfs::exists(etc + "/fpm/conf.d/20-ioncube.ini"));
    EXPECT_FALSE(stdfs::exists(etc + "/apache2"));  // no SAPI directory is made
    // phpenmod enabled the modules the branch has.
    EXPECT_TRUE(stdfs::exists(etc + "/fpm/conf.d/20-mbstring.ini") ||
                stdfs::exists(etc + "/fpm/conf.d/20-ctype.ini"));
    std::vector<std::string> calls = callsSince(systemctlBefore);
    EXPECT_THAT(calls, Contains("enable php8.2-fpm"));
    EXPECT_THAT(calls, Contains("start php8.2-fpm"));
    EXPECT_THAT(calls, Contains("reload php8.2-fpm"));  // the masters load the loader

    // A reinstall finds the loader in place: its ini files, removed by the install, come back
    // without a download (the origin's archive no longer matches the digest).
    put(archivePath, "not the pinned archive");
    // With imagick installable again all 14 modules count, which makes 3 + 14 = 17.
    shell("rm -f /run/sandbox/apt-get.fail");
    installed = slow->post("/api/v1/php-versions/install", Json{{"version", "8.2"}});
    ASSERT_EQ(installed.status, 200) << installed.body;
    EXPECT_EQ(installed.json()["message"], "PHP 8.2 installiert (17 Module)");
    EXPECT_EQ(installed.json()["data"]["skipped"], nullptr);
    for (const char* file : {"/mods-available/ioncube.ini", "/cli/conf.d/00-ioncube.ini",
                             "/fpm/conf.d/00-ioncube.ini"}) {
        EXPECT_EQ(fileText(etc + file), ini) << file;
    }

    // Without the loader, an archive that does not match the digest installs nothing.
    stdfs::remove(loaderPath());
    // The archive overwritten above is still being served. The request answers 200 all the same,
    // since a failed loader download does not fail the PHP install.
    installed = slow->post("/api/v1/php-versions/install", Json{{"version", "8.2"}});
    ASSERT_EQ(installed.status, 200) << installed.body;
    EXPECT_FALSE(stdfs::exists(loaderPath()));
    // The previous install left these ini files in place, so their absence shows they were
    // removed; kept, they would name a loader that no longer exists.
    EXPECT_FALSE(stdfs::exists(etc + "/mods-available/ioncube.ini"));
    EXPECT_FALSE(stdfs::exists(etc + "/cli/conf.d/00-ioncube.ini"));
    auto refused = agent->waitForLog("ionCube download failed");
    ASSERT_TRUE(refused);
    EXPECT_THAT((*refused)["error"].get<std::string>(), HasSubstr("sha256 mismatch"));
}

TEST_F(PHPBranchesTest, CoreAndRemovalFailuresAnswer500WithAptsOutput) {
    // The first entry makes the core install fail, the second the removal, whose package argument
    // is the literal pattern php8.9-*.
    shell(
        "rm -f /run/sandbox/apt-get.log && printf 'php8.9-fpm\\nphp8.9-*\\n' "
        ">/run/sandbox/apt-get.fail");
    HttpResponse install = slow->post("/api/v1/php-versions/install", Json{{"version", "8.9"}});
    EXPECT_EQ(install.status, 500);
    EXPECT_EQ(install.json()["message"], "PHP 8.9 Kern-Pakete nicht verfügbar");
    EXPECT_THAT(install.json()["error"].get<std::string>(),
                HasSubstr("Unable to locate package php8.9-fpm"));
    // Once the core packages fail, the module loop must not start; mysqlnd would be its first
    // package.
    EXPECT_THAT(aptCalls(), Not(Contains(HasSubstr("php8.9-mysqlnd"))));

    HttpResponse removal = client->del("/api/v1/php-versions/8.9");
    EXPECT_EQ(removal.status, 500);
    EXPECT_EQ(removal.json()["message"], "Deinstallation fehlgeschlagen");
    shell("rm -f /run/sandbox/apt-get.fail");

    const size_t systemctlBefore = systemctlCalls().size();
    removal = client->del("/api/v1/php-versions/8.3");
    EXPECT_EQ(removal.status, 200) << removal.body;
    EXPECT_EQ(removal.json()["message"], "PHP 8.3 deinstalliert");
    EXPECT_THAT(aptCalls(), Contains("remove -y php8.3-*"));
    // A superset match, so further systemctl calls around the removal are allowed.
    EXPECT_THAT(callsSince(systemctlBefore),
                testing::IsSupersetOf({"stop php8.3-fpm", "disable php8.3-fpm"}));
}

TEST_F(PHPBranchesTest, BranchesOutsideTheFormReachNothing) {
    shell("rm -f /run/sandbox/apt-get.log");
    struct Case {
        Json body;
        std::string error;
    };
    // Surrounding spaces are refused, not trimmed, and a value such as -o could be read as an
    // option by apt-get.
    for (const Case& c : {Case{Json{{"version", " 8.2"}}, "invalid version format"},
                          Case{Json{{"version", "8.2 "}}, "invalid version format"},
                          Case{Json{{"version", "8.2;id"}}, "invalid version format"},
                          Case{Json{{"version", "-o"}}, "invalid version format"}}) {
        HttpResponse r = client->post("/api/v1/php-versions/install", c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
        EXPECT_EQ(r.json()["message"], "Version muss X.Y sein");
    }
    HttpResponse missing = client->post("/api/v1/php-versions/install", Json::object());
    EXPECT_EQ(missing.status, 400);
    EXPECT_THAT(missing.json()["error"].get<std::string>(), HasSubstr("version"));

    // The two routes word the same refusal differently: removal says "invalid version format", the
    // module list "invalid version".
    for (const char* version : {"8", "8.2.1", "8.x", "-8.2"}) {
        EXPECT_EQ(client->del(std::string("/api/v1/php-versions/") + version).json()["error"],
                  "invalid version format")
            << version;
        EXPECT_EQ(client->get(std::string("/api/v1/php-versions/") + version + "/modules")
                      .json()["error"],
                  "invalid version")
            << version;
    }
    // Covers all the requests above, since the log was deleted at the start of the test.
    EXPECT_THAT(aptCalls(), IsEmpty());
}

TEST_F(PHPBranchesTest, AvailableBranchesAndLoadedModules) {
    HttpResponse available = client->get("/api/v1/php-versions/available");
    EXPECT_EQ(available.status, 200);
    EXPECT_THAT(available.json()["data"], Contains("8.2"));  // Debian 12's own branch

    HttpResponse modules = client->get("/api/v1/php-versions/8.2/modules");
    EXPECT_EQ(modules.status, 200);
    EXPECT_THAT(modules.json()["data"], Contains("Core"));
    // The heading that php -m prints above its list must not be returned as a module.
    EXPECT_THAT(modules.json()["data"], Not(Contains("[PHP Modules]")));

    HttpResponse absent = client->get("/api/v1/php-versions/8.4/modules");
    // A branch that is not installed gives an empty list, not an error.
    EXPECT_EQ(absent.status, 200);
    EXPECT_EQ(absent.json()["data"], Json::array());
}

}  // namespace
}  // namespace tamrel::test
