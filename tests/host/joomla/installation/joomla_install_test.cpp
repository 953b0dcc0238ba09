// Joomla installs and extension downloads through the API against HTTPS origins of the sandbox:
// a release origin on a test-network address standing for a public server, and one on the
// loopback address that downloads must never reach.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/joomla/joomla_fake.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/https_origin.hpp"
#include "support/sha256_hex.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Release packages are built on disk from the sandbox's fake, published by an HTTPS origin and
// installed by the agent through its API. SetUpTestSuite prepares the customer alice, both origins
// and the agent, whose two URL settings name the first origin. buildPackage() then adds a release
// with its digest, and joomlaCalls() shows what the agent ran. SetUp clears the fake's record
// before each test, but the packages, the version answer and alice's files stay, so the tests
// install into different paths.
const std::string served = "/srv/joomla-origin";
// The agent appends this same path to its configured release URL, so the directories below the
// served root must match it.
const std::string releases = served + "/joomla/joomla-cms/releases/download";
// Both passwords hold characters that a shell or a configuration format would treat specially,
// such as quotes, a dollar sign, a backslash, a blank and a hash. Finding them unchanged in the
// fake's argv shows that no layer altered them.
const std::string adminPassword = "Adm1n 'pw\" $x";
const std::string dbPassword = "db\\pw #2";

std::string docRoot() {
    return "/var/www/customers/alice/public_html";
}

// A release package of `version`: the fake as its installer and command line, and a version file.
void buildPackage(const std::string& version, bool rightDigest = true) {
    // The tree is the unpacked package; the zip made from it goes below the served directory,
    // under the version and file name that the agent asks for.
    const std::string tree = "/srv/joomla-build-" + version;
    const std::string zip =
        releases + "/" + version + "/Joomla_" + version + "-Stable-Full_Package.zip";
    // The version needs three parts. For 5.3.1 major is "5" and rest is "3.1", which is split
    // again below into the minor 3 and the patch 1.
    std::string major = version.substr(0, version.find('.'));
    std::string rest = version.substr(version.find('.') + 1);
    // The same fake is copied to both places, so the installer and the later command line record
    // their calls alike.
    shell("mkdir -p " + tree + "/installation " + tree + "/cli " + tree + "/libraries/src " +
          releases + "/" + version + " && cp /run/sandbox/bin/joomla " + tree +
          "/installation/joomla.php && cp /run/sandbox/bin/joomla " + tree +
          "/cli/joomla.php && echo '<?php // site' > " + tree + "/index.php");
    // The doubled backslashes leave \n for the shell's printf, which turns it into the line breaks
    // of the PHP file.
    shell(
        "printf '<?php\\nconst MAJOR_VERSION = %s;\\nconst MINOR_VERSION = %s;\\nconst "
        "PATCH_VERSION = %s;\\n' " +
        major + " " + rest.substr(0, rest.find('.')) + " " + rest.substr(rest.find('.') + 1) +
        " > " + tree + "/libraries/src/Version.php");
    // zip adds to an archive that exists, so the old one is removed first. Running it inside the
    // tree keeps the entries relative to the package root.
    shell("cd " + tree + " && rm -f " + zip + " && zip -qr " + zip + " .");
    // The wrong digest still has the 64 characters of a SHA-256 in hex, so it is well formed and
    // fails by comparison.
    std::string digest = rightDigest ? sha256Hex(fileText(zip)) : std::string(64, '0');
    shell("echo '" + digest + "  package' > " + zip + ".sha256");
}

// The static members are shared by the whole suite because starting the origins and the agent once
// is enough; the record of the fake is the part that must be fresh for each test.
class JoomlaInstallTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The parent directory must exist before useradd creates alice's home in it, and alice
        // must exist before install can make her the owner of the document root.
        shell("mkdir -p /var/www/customers " + served +
              "/api/v1/latest /srv/loopback-origin && "
              "useradd -r -s /bin/sh -m -d /var/www/customers/alice alice && install -d -o alice "
              "-g alice " +
              docRoot() + " && echo secret > /srv/loopback-origin/evil.zip");
        origin = serveHttpsOrigin(
            served, {.address = "192.0.2.10", .name = "downloads.joomla.test", .port = 443});
        loopback = serveHttpsOrigin("/srv/loopback-origin");
        // The agent starts last because its settings need the URL that serveHttpsOrigin returned.
        startAgent({.env = {{"JOOMLA_LATEST_URL", origin}, {"JOOMLA_RELEASE_URL", origin}}});
    }
    void SetUp() override { resetJoomlaFake(); }

    // The site name holds an apostrophe and the admin's name a blank, so each value has to reach
    // the installer as one argument.
    static Json install(const std::string& path) {
        return Json{{"linux_username", "alice"},
                    {"document_root", docRoot()},
                    {"joomla_path", path},
                    {"db_name", "alice_j"},
                    {"db_user", "alice_u"},
                    {"db_password", dbPassword},
                    {"site_url", "https://alice.test"},
                    {"site_name", "Alice's"},
                    {"admin_user", "Alice Admin"},
                    {"admin_username", "alice_admin"},
                    {"admin_email", "a@alice.test"},
                    {"admin_pass", adminPassword}};
    }

    // Lists downloads left directly in /tmp by their "joomla-" prefix. The tests expect none after
    // a success and none after a failure.
    static std::vector<std::string> leftPackages() {
        std::vector<std::string> left;
        for (const auto& entry : stdfs::directory_iterator("/tmp")) {
            if (entry.path().filename().string().starts_with("joomla-")) {
                left.push_back(entry.path().string());
            }
        }
        return left;
    }

    // Filled by SetUpTestSuite. Paths are appended with their own leading slash.
    static inline std::string origin;
    static inline std::string loopback;
};

TEST_F(JoomlaInstallTest, InstallRunsTheInstallerAsTheCustomerWithThePasswordsOffEveryArgv) {
    // The answer must lead to 5.3.1: the older branch is passed over and so is the entry with an
    // empty version. No other package exists yet, so a different choice would fail at the
    // download.
    shell(
        "echo '{\"branches\":[{\"branch\":\"Joomla! 4\",\"version\":\"4.4.9\"},"
        "{\"branch\":\"Joomla! 5\",\"version\":\"\"},"
        "{\"branch\":\"Joomla! 5\",\"version\":\"5.3.1\"}]}' > " +
        served + "/api/v1/latest/cms");
    buildPackage("5.3.1");
    HttpResponse r = client->post("/api/v1/joomla", install("/cms/new"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], Json({{"joomla_version", "5.3.1"}}));
    EXPECT_EQ(r.json()["message"], "Joomla erfolgreich installiert");
    const std::string dir = docRoot() + "/cms/new";
    // The installer's directory is removed once the installation has succeeded.
    EXPECT_FALSE(stdfs::exists(dir + "/installation"));
    EXPECT_EQ(ownerOf(dir + "/index.php"), ownerOf("/var/www/customers/alice"));
    EXPECT_TRUE(leftPackages().empty());

    std::vector<Json> calls = joomlaCalls();
    ASSERT_EQ(calls.size(), 1u);
    const Json& call = calls[0];
    EXPECT_EQ(call["script"], dir + "/installation/joomla.php");
    EXPECT_EQ(call["uid"], ownerOf("/var/www/customers/alice"));
    EXPECT_EQ(call["cwd"], dir);
    // The installer runs as the customer, so the agent's own token must not be in its environment.
    EXPECT_THAT(call["env"].dump(), Not(HasSubstr("AGENT_TOKEN")));
    // This is the argv the script sees, with both passwords in place; the command line the process
    // was started with is checked separately below.
    EXPECT_EQ(call["argv"],
              Json({"install", "--site-name=Alice's", "--admin-user=Alice Admin",
                    "--admin-username=alice_admin", "--admin-password=" + adminPassword,
                    "--admin-email=a@alice.test", "--db-type=mysqli", "--db-host=localhost",
                    "--db-name=alice_j", "--db-user=alice_u", "--db-pass=" + dbPassword,
                    "--db-prefix=j_"}));
    // The process itself was started without either password.
    const std::string cmdline = call["cmdline"].dump();
    EXPECT_THAT(cmdline, Not(HasSubstr("Adm1n")));
    // dump() escapes the backslash of db\pw once more, so the text to look for holds two, written
    // as four in the literal.
    EXPECT_THAT(cmdline, Not(HasSubstr("db\\\\pw")));
    // Shows that a command line was recorded at all, without which the two checks above would pass
    // for nothing.
    EXPECT_THAT(call["cmdline"], Contains(dir + "/installation/joomla.php"));

    // From here the fake fails. Its exit status and its error output, without the final line
    // break, must appear in the answer.
    answerJoomla(Json::array({{{"match", {"install"}}, {"stderr", "no database\n"}, {"exit", 3}}}));
    HttpResponse failed = client->post("/api/v1/joomla", install("/cms/failed"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["error"], "exit status 3: no database");
    EXPECT_EQ(failed.json()["message"], "Joomla-Installation fehlgeschlagen");
}

TEST_F(JoomlaInstallTest, AnUnreadableAnswerFallsBackAndAWrongDigestUnpacksNothing) {
    // The answer is no JSON, so the agent takes its built-in version 5.4.4, as the URL in the
    // error shows.
    shell("echo '<html>maintenance</html>' > " + served + "/api/v1/latest/cms");
    buildPackage("5.4.4", false);
    HttpResponse r = client->post("/api/v1/joomla", install("/fallback"));
    EXPECT_EQ(r.status, 500) << r.body;
    // Only the start is compared: the URL matters here, not the wording of the reason.
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                StartsWith("download " + origin +
                           "/joomla/joomla-cms/releases/download/5.4.4/"
                           "Joomla_5.4.4-Stable-Full_Package.zip: "));
    EXPECT_EQ(r.json()["message"], "Joomla konnte nicht heruntergeladen werden");
    // The target directory has been created by then, but nothing was unpacked into it.
    EXPECT_TRUE(stdfs::is_empty(docRoot() + "/fallback"));
    EXPECT_TRUE(joomlaCalls().empty());
    EXPECT_TRUE(leftPackages().empty());

    // Replaces the zip and its digest file. The same request now succeeds in the same directory,
    // so the failed attempt does not block a second one.
    buildPackage("5.4.4");
    HttpResponse good = client->post("/api/v1/joomla", install("/fallback"));
    ASSERT_EQ(good.status, 200) << good.body;
    EXPECT_EQ(good.json()["data"]["joomla_version"], "5.4.4");
}

TEST_F(JoomlaInstallTest, ExtensionDownloadsReachOnlyCheckedPublicAddresses) {
    makeJoomlaTree("alice", docRoot(), "alice_j", "alice_u", "x");
    // The .redirect file makes the origin answer /ext/moved.zip with a redirect to the address it
    // holds, here one on the loopback origin.
    shell("mkdir -p " + served + "/ext && echo PK > " + served + "/ext/pkg.zip && echo '" +
          loopback + "/evil.zip' > " + served + "/ext/moved.zip.redirect");
    // The body names a path as well as a URL; the recorded --path shows that the URL takes
    // precedence.
    auto installFrom = [](const std::string& url) {
        return client->post("/api/v1/joomla/extension/install",
                            Json{{"linux_username", "alice"},
                                 {"document_root", docRoot()},
                                 {"joomla_path", "/"},
                                 {"url", url},
                                 {"path", "/var/www/customers/alice/ignored.zip"}});
    };
    answerJoomla(Json::array({{{"match", {"extension:install"}}, {"stdout", "Installed"}}}));
    HttpResponse done = installFrom(origin + "/ext/pkg.zip");
    ASSERT_EQ(done.status, 200) << done.body;
    ASSERT_EQ(joomlaCalls().size(), 1u);
    const Json argv = joomlaCalls()[0]["argv"];
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], "extension:install");
    // The download lies below the site's own tmp directory under a name that varies, so the prefix
    // is compared.
    EXPECT_THAT(argv[1].get<std::string>(), StartsWith("--path=" + docRoot() + "/tmp/joomla-ext-"));
    // The downloaded package is removed after the extension has been installed.
    EXPECT_TRUE(stdfs::is_empty(docRoot() + "/tmp"));

    HttpResponse internal = installFrom(loopback + "/evil.zip");
    // An address refused from the start is the caller's error and gives 400.
    EXPECT_EQ(internal.status, 400);
    EXPECT_EQ(internal.json()["error"], "host resolves only to internal/private addresses");

    HttpResponse moved = installFrom(origin + "/ext/moved.zip");
    // The first address passes and the redirect leads to the loopback one. The target is checked
    // again, and as the download has already begun the answer is 500.
    EXPECT_EQ(moved.status, 500);
    EXPECT_EQ(moved.json()["error"],
              "download: redirect to " + loopback +
                  "/evil.zip: host resolves only to internal/private addresses");
    // Still the one call of the successful install: neither refused download reached the command
    // line.
    EXPECT_EQ(joomlaCalls().size(), 1u);
    EXPECT_TRUE(leftPackages().empty());
}

}  // namespace
}  // namespace tamrel::test
