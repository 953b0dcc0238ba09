// A Joomla install under the recording runner with the version lookup and the package download
// handed to the test: the customer's commands, the passwords kept to the installer's standard
// input, the package and installer directory gone afterwards, and the refusal of each step.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "joomla/installation/joomla_installation.hpp"
#include "support/customer_commands.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

namespace stdfs = std::filesystem;
using Commands = std::vector<std::vector<std::string>>;

constexpr const char* packageUrl =
    "https://release.test/joomla/joomla-cms/releases/download/5.2.3/"
    "Joomla_5.2.3-Stable-Full_Package.zip";

// The fixture replaces the two steps that need the network with lambdas that record their
// arguments, and gives packages a directory apart from the site. Tests call installJoomla with
// this host, then compare lookedUp, fetched and the recorder's commands, and look at both
// directories on disk. The recorded unzip unpacks nothing, so SetUp lays out the tree it would
// have left.
class JoomlaInstallation : public ::testing::Test {
  protected:
    void SetUp() override {
        cfg.joomlaLatestUrl = "https://latest.test";
        cfg.joomlaReleaseUrl = "https://release.test";
        // Keeps the origin it was asked for, so a test can tell that the latest-version address
        // was used and not the release one.
        host.latestVersion = [this](const std::string& origin) {
            lookedUp.push_back(origin);
            return std::string("5.2.3");
        };
        // The package is written before fetchFails is looked at, so a failed download leaves a
        // file behind as well and its removal can be checked. Only the file name of dest is used
        // here; that dest lies in packageDir is checked through the path handed to unzip.
        host.fetchPackage = [this](const std::string& url, const std::string& dest,
                                   std::stop_token) -> Result<void> {
            fetched.push_back(url);
            packages.write(stdfs::path(dest).filename().string(), "PK");
            // Read at the time of the call, so a test can switch the failure on and off between
            // installs without building a new host.
            if (!fetchFails) return {};
            return fail("HTTP status 404");
        };
        // Nothing else is written to this directory, so an empty one afterwards means that the
        // package was removed.
        host.packageDir = packages.path();
        // What unzip would leave: the installer and the version file.
        home.write("public_html/installation/joomla.php", "<?php");
        home.write("public_html/libraries/src/Version.php",
                   "const MAJOR_VERSION = 5;\nconst MINOR_VERSION = 2;\nconst PATCH_VERSION = 3;");
    }
    // "nobody" stands for the customer: an account every host has.
    JoomlaSite site() const {
        return {.dir = home / "public_html", .user = "nobody", .home = home.path()};
    }
    // Both passwords end in "-pw-7", so one search over the arguments finds either of them.
    JoomlaInstallRequest request() const {
        return {.dbName = "jdb",
                .dbUser = "juser",
                .dbPassword = "db-pw-7",
                .siteName = "Vereinsseite",
                .adminUser = "Admin",
                .adminUsername = "chef",
                .adminEmail = "chef@site.test",
                .adminPass = "admin-pw-7"};
    }

    test::TempDir home;
    test::TempDir packages;
    Config cfg;
    JoomlaInstallHost host;
    bool fetchFails = false;
    std::vector<std::string> lookedUp;
    std::vector<std::string> fetched;
};

TEST_F(JoomlaInstallation, UnpacksAndRunsTheInstallerAsTheCustomerWithPasswordsOnItsInput) {
    exec::RecordingRunner recorder;
    auto installed = installJoomla(cfg, site(), request(), {}, host);
    ASSERT_TRUE(installed) << installed.error().error;
    EXPECT_EQ(dumpJson(toJson(*installed)), R"({"joomla_version":"5.2.3"})");
    EXPECT_EQ(lookedUp, std::vector<std::string>{"https://latest.test"});
    EXPECT_EQ(fetched, std::vector<std::string>{packageUrl});

    const std::string dir = home / "public_html";
    auto commands = test::customerCommands(recorder);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], (std::vector<std::string>{"mkdir", "-p", "-m", "0755", "--", dir}));
    ASSERT_EQ(commands[1].size(), 6u);
    // The end of the package's name is not known in advance, so the path is taken from the
    // recorded command, checked by its beginning and then used in the comparison of the whole
    // command.
    const std::string package = commands[1][3];
    EXPECT_TRUE(package.starts_with(packages / "joomla-nobody-")) << package;
    EXPECT_EQ(commands[1], (std::vector<std::string>{"unzip", "-o", "-q", package, "-d", dir}));
    ASSERT_GT(commands[2].size(), 4u);
    // The comparison starts at "--", after the first three words. The list is complete from there
    // on, so an extra option carrying a password would fail it too.
    EXPECT_EQ(std::vector<std::string>(commands[2].begin() + 3, commands[2].end()),
              (std::vector<std::string>{"--", dir + "/installation/joomla.php", "install",
                                        "--site-name=Vereinsseite", "--admin-user=Admin",
                                        "--admin-username=chef", "--admin-email=chef@site.test",
                                        "--db-type=mysqli", "--db-host=localhost", "--db-name=jdb",
                                        "--db-user=juser", "--db-prefix=j_"}));
    // Both passwords reach the installer as one JSON object on standard input, as other accounts
    // on a host can often read a process's arguments.
    const auto inputs = recorder.inputs();
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), R"({"admin":"admin-pw-7","db":"db-pw-7"})"),
              inputs.end());
    // Goes through every recorded call, not only the customer's, and looks for the shared ending
    // anywhere inside an argument.
    for (const auto& call : recorder.calls()) {
        for (const std::string& arg : call) EXPECT_EQ(arg.find("-pw-7"), std::string::npos);
    }
    // The package and the installer directory are gone; the rest of the tree stays.
    EXPECT_TRUE(stdfs::is_empty(packages.path()));
    // installJoomla removes the installer directory itself after a success. The second install
    // below depends on that, as it finds the tree without it.
    EXPECT_FALSE(stdfs::exists(dir + "/installation"));
    EXPECT_TRUE(stdfs::exists(dir + "/libraries/src/Version.php"));

    // A package without the installer directory is installed through the command line.
    exec::RecordingRunner second;
    // Index 4 is the script: three leading words, then "--", then the path. In the first install
    // the same place held installation/joomla.php.
    ASSERT_TRUE(installJoomla(cfg, site(), request(), {}, host));
    EXPECT_EQ(test::customerCommands(second)[2][4], dir + "/cli/joomla.php");
}

TEST_F(JoomlaInstallation, EachStepsRefusal) {
    const std::string dir = home / "public_html";
    // Each row lets one step fail. commandsRun counts the customer's commands including the
    // failing one: a failed download leaves 1, as only mkdir came before it, and a failed unzip
    // leaves 2. The last row picks out the installer by "--db-prefix=j_", an argument neither
    // mkdir nor unzip has.
    const struct {
        std::vector<std::string> failing;  // the customer's command that fails; empty: none
        exec::RunResult said;
        bool fetchFails;
        std::string error;
        std::string message;
        size_t commandsRun;
    } cases[] = {
        {{"mkdir"},
         {.exitCode = 1, .err = "Permission denied\n"},
         false,
         "mkdir " + dir + ": exit status 1: Permission denied",
         "Verzeichnis konnte nicht erstellt werden",
         1},
        {{},
         {},
         true,
         std::string("download ") + packageUrl + ": HTTP status 404",
         "Joomla konnte nicht heruntergeladen werden",
         1},
        {{"unzip"},
         {.exitCode = 9, .out = "End-of-central-directory signature not found\n"},
         false,
         "extract: exit status 9: End-of-central-directory signature not found",
         "Joomla konnte nicht entpackt werden",
         2},
        {{"--db-prefix=j_"},
         {.exitCode = 1, .out = "ignored", .err = "Access denied for user 'juser'\n"},
         false,
         "exit status 1: Access denied for user 'juser'",
         "Joomla-Installation fehlgeschlagen",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fetchFails = c.fetchFails;
        exec::RecordingRunner recorder;
        // The download row names no command; its failure comes from fetchFails alone.
        if (!c.failing.empty()) recorder.answerContaining(c.failing, c.said);
        auto installed = installJoomla(cfg, site(), request(), {}, host);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().status, 500);
        // Standard error goes before standard output: the installer's "ignored" does not appear,
        // while unzip, which wrote only to standard output, is quoted from there.
        EXPECT_EQ(installed.error().error, c.error);
        EXPECT_EQ(installed.error().message, c.message);
        EXPECT_EQ(test::customerCommands(recorder).size(), c.commandsRun);
        // Holds for every row, also for those that fail after the package has been written.
        EXPECT_TRUE(stdfs::is_empty(packages.path()));
        // A failed install keeps the installer directory, so it can be tried again; the rows that
        // follow in this loop share the same tree.
        EXPECT_TRUE(stdfs::exists(dir + "/installation"));
    }
}

}  // namespace
}  // namespace tamrel::joomla
