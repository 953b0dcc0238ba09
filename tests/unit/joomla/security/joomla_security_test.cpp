// The security scan and hardening of a Joomla installation, on a tree in a temporary home and
// with the customer's copy under the recording runner.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "joomla/security/joomla_hardening.hpp"
#include "joomla/security/joomla_security_scan.hpp"
#include "support/customer_commands.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

using Args = std::vector<std::string>;

// The tests build a site tree with given modes and pass it to the scan or to the hardening. The
// scan's findings have a fixed order that the tests index: 0 is configuration.php's mode, 1 the
// .htaccess, 2 the installer directory, 3 to 5 the three settings, 6 administrator/.htaccess, and
// world-writable directories come after that. Checks that do not apply are left out, so an index
// is only valid once the size has been asserted.
class JoomlaSecurity : public ::testing::Test {
  protected:
    // "nobody" stands for the customer: an account every host has.
    JoomlaSite site() const {
        return {.dir = home / "public_html", .user = "nobody", .home = home.path()};
    }

    std::string file(std::string_view relative) const {
        return home / ("public_html/" + std::string(relative));
    }
    // chmod sets exactly the bits given, whereas the mode of a newly created file is also cut down
    // by the umask.
    void mode(std::string_view relative, mode_t m) const { ::chmod(file(relative).c_str(), m); }

    // A fresh installation: the installer and htaccess.txt still there, configuration.php 0644.
    void freshInstallation() const {
        // All three settings are at values that pass, so the warnings and failures of this tree
        // come from its files and modes alone.
        home.write("public_html/configuration.php",
                   "<?php\nclass JConfig {\n\tpublic $ftp_enable = '0';\n"
                   "\tpublic $error_reporting = 'default';\n\tpublic $debug = false;\n}\n");
        mode("configuration.php", 0644);
        home.write("public_html/htaccess.txt", "RewriteEngine On\n");
        home.write("public_html/installation/index.php", "<?php\n");
        // Makes the administrator directory exist without a .htaccess, which brings the seventh
        // finding.
        home.write("public_html/administrator/index.php", "<?php\n");
    }

    test::TempDir home;
};

TEST_F(JoomlaSecurity, AFreshInstallationScoresFiftySeven) {
    freshInstallation();
    // Three passes, two warnings and two failures make 7 checks. The score agrees with a warning
    // counting half: (3 + 2 × 0.5) / 7 is 57.1 percent, given as 57.
    EXPECT_EQ(
        dumpJson(toJson(scanJoomlaSecurity(site()))),
        R"({"score":57,"pass_count":3,"warn_count":2,"fail_count":2,"findings":[)"
        R"({"check":"configuration.php permissions","status":"warn","detail":"0644 — Owner-Write noch aktiv, empfohlen: 0444"},)"
        R"({"check":"htaccess info disclosure","status":"fail","detail":"htaccess.txt nicht zu .htaccess umbenannt — SEF + Security-Rules inaktiv"},)"
        R"({"check":"installation directory","status":"fail","detail":"/installation/ existiert noch — sofort löschen"},)"
        R"({"check":"FTP layer enabled","status":"pass","detail":"Deaktiviert"},)"
        R"({"check":"error_reporting","status":"pass","detail":"Productions-sicher"},)"
        R"({"check":"debug mode","status":"pass","detail":"Deaktiviert"},)"
        R"({"check":"administrator/ .htaccess","status":"warn","detail":"Keine .htaccess in administrator/ — IP-Beschränkung dort empfohlen"}]})");
}

TEST_F(JoomlaSecurity, ConfigurationPermissionsAndSettings) {
    // The write bits decide: without any the mode passes, the owner's alone (0600) is a warning,
    // the group's (0664) a warning with another text, and the one for others (0666) a failure.
    const struct {
        mode_t mode;
        const char* status;
        const char* detail;
    } permissions[] = {
        {0444, "pass", "0444 (Joomla-Empfehlung)"},
        {0440, "pass", "0440 (Joomla-Empfehlung)"},
        {0400, "pass", "0400 (Joomla-Empfehlung)"},
        {0600, "warn", "0600 — Owner-Write noch aktiv, empfohlen: 0444"},
        {0664, "warn", "Schreibbar für Group/Other: 0664 — empfohlen: 0444"},
        {0666, "fail", "World-writable: 0666 — sofort auf 0444 setzen"},
    };
    // Each setting is spelt differently: double quotes with a space before the semicolon, single
    // quotes without spaces, and a bare number. All three have to be recognised.
    home.write("public_html/configuration.php",
               "<?php\n$ftp_enable = \"1\" ;\n$error_reporting='development';\n$debug=1;\n");
    for (const auto& p : permissions) {
        SCOPED_TRACE(p.detail);
        mode("configuration.php", p.mode);
        auto scan = scanJoomlaSecurity(site());
        // Six and not seven, because this tree has no administrator directory and so the check of
        // its .htaccess is left out.
        ASSERT_EQ(scan.findings.size(), 6u);
        EXPECT_EQ(scan.findings[0].status, p.status);
        EXPECT_EQ(scan.findings[0].detail, p.detail);
        EXPECT_EQ(scan.findings[3].status, "fail");  // ftp_enable in double quotes
        EXPECT_EQ(scan.findings[4].status, "warn");  // error_reporting development
        EXPECT_EQ(scan.findings[5].status, "warn");  // debug without quotes
    }

    // An empty configuration.php leaves out the three settings; a missing one fails check 1.
    home.write("public_html/configuration.php", "");
    // The six findings of before less the three settings.
    EXPECT_EQ(scanJoomlaSecurity(site()).findings.size(), 3u);
    std::filesystem::remove(file("configuration.php"));
    auto missing = scanJoomlaSecurity(site());
    // Again three: the missing file keeps its place as the first finding, and there are no
    // settings to judge.
    ASSERT_EQ(missing.findings.size(), 3u);
    EXPECT_EQ(missing.findings[0].detail, "Datei nicht gefunden");
    // Only a warning here; the fresh installation fails the same check because its htaccess.txt
    // lies there unrenamed.
    EXPECT_EQ(missing.findings[1].status, "warn");  // neither .htaccess nor htaccess.txt
}

TEST_F(JoomlaSecurity, WorldWritableWorkDirectoriesFailInTheirOrder) {
    freshInstallation();
    // Created in another order than the one expected below, where tmp comes before cache.
    for (const char* dir : {"cache", "tmp", "logs", "administrator/cache"}) {
        std::filesystem::create_directories(file(dir));
    }
    // Only the write bit for others, 002, counts: 0777, 0757 and 1777 have it and 0775 does not.
    // The sticky bit on administrator/cache does not excuse the directory.
    mode("cache", 0777);
    mode("tmp", 0757);
    mode("logs", 0775);  // only the group may write: no finding
    mode("administrator/cache", 01777);
    auto findings = scanJoomlaSecurity(site()).findings;
    // The seven findings of a fresh installation and one for each of the three world-writable
    // directories.
    ASSERT_EQ(findings.size(), 10u);
    EXPECT_EQ(toJson(findings[7]), (Json{{"check", "tmp/ permissions"},
                                         {"status", "fail"},
                                         {"detail", "World-writable: 0757"}}));
    EXPECT_EQ(findings[8].check, "cache/ permissions");
    EXPECT_EQ(findings[9].check, "administrator/cache/ permissions");
    // The mode is printed with all four digits, so the sticky bit shows as the leading 1.
    EXPECT_EQ(findings[9].detail, "World-writable: 1777");
}

TEST_F(JoomlaSecurity, HardeningFixesTheFreshInstallation) {
    freshInstallation();
    exec::RecordingRunner recorder;
    // The last action is misspelt on purpose: it lands in errors by name, while the three before
    // it are still listed as applied.
    auto done = hardenJoomla(
        site(), {"fix_permissions", "remove_installation", "remove_htaccess_info", "fix_permtypo"});
    EXPECT_EQ(dumpJson(toJson(done)),
              R"({"applied":["fix_permissions","remove_installation","remove_htaccess_info"],)"
              R"("errors":["unknown action: fix_permtypo"]})");

    // The copy is the customer's.
    EXPECT_EQ(test::customerCommands(recorder),
              (std::vector<Args>{{"cp", "--", file("htaccess.txt"), file(".htaccess")}}));

    // What the recorded copy would have made, and the scan that follows.
    home.write("public_html/.htaccess", "RewriteEngine On\n");
    // The scan reads the disk, so 0444 and the missing installer show that those two actions took
    // effect directly. The copy was the only customer command and was merely recorded, which is
    // why the test writes .htaccess itself.
    auto findings = scanJoomlaSecurity(site()).findings;
    EXPECT_EQ(findings[0].detail, "0444 (Joomla-Empfehlung)");
    EXPECT_EQ(findings[1].detail, ".htaccess aktiv");
    EXPECT_EQ(findings[2].detail, "Entfernt");

    // Again: nothing left to copy, a missing installer is no error.
    exec::RecordingRunner quiet;
    // With .htaccess in place no copy is asked for, and with the installer gone there is nothing
    // to remove; both count as done and not as errors.
    EXPECT_EQ(hardenJoomla(site(), {"remove_installation", "remove_htaccess_info"}).errors,
              std::vector<std::string>{});
    EXPECT_TRUE(quiet.calls().empty());
    // An empty list of actions gives two empty lists, not null or an error.
    EXPECT_EQ(dumpJson(toJson(hardenJoomla(site(), {}))), R"({"applied":[],"errors":[]})");
}

TEST_F(JoomlaSecurity, HardeningErrors) {
    exec::RecordingRunner recorder;
    recorder.answer({"systemd-run"},
                    exec::RunResult{.exitCode = 1, .out = "cp: cannot create '.htaccess'\n"});
    home.write("public_html/index.php", "<?php\n");
    // The missing source file is noticed before the copy, so the error names the file and not the
    // prepared answer of cp.
    EXPECT_EQ(hardenJoomla(site(), {"remove_htaccess_info", "disable_ftp_layer"}).errors[0],
              "remove_htaccess_info: htaccess.txt nicht gefunden");
    home.write("public_html/htaccess.txt", "RewriteEngine On\n");
    auto done = hardenJoomla(site(), {"remove_htaccess_info", "disable_ftp_layer"});
    ASSERT_EQ(done.errors.size(), 2u);
    // Now that htaccess.txt exists the copy is tried and fails. The error is the action's name,
    // the exit status and the command's trimmed output.
    EXPECT_EQ(done.errors[0], "remove_htaccess_info: exit status 1: cp: cannot create '.htaccess'");
    // This tree has no configuration.php, so the action already fails at reading it. The reason
    // after "read: " is left open, and only the beginning is compared.
    EXPECT_TRUE(done.errors[1].starts_with("disable_ftp_layer: read: ")) << done.errors[1];
    // An action that failed must not be listed as applied as well.
    EXPECT_TRUE(done.applied.empty());
}

TEST_F(JoomlaSecurity, DisablingTheFtpLayerKeepsQuotesAndMode) {
    // The same setting once with quotes and once without, and $ftp_host with the same value '1',
    // which has to stay because only the name ftp_enable counts.
    home.write("public_html/configuration.php",
               "<?php\n\tpublic $ftp_enable = '1';\n\tpublic $ftp_enable=1;\n"
               "\tpublic $ftp_host = '1';\n");
    // 0440 gives nobody a write bit, so the action has to cope with a read-only file and must not
    // leave it writable.
    mode("configuration.php", 0440);
    auto done = hardenJoomla(site(), {"disable_ftp_layer"});
    EXPECT_EQ(done.applied, std::vector<std::string>{"disable_ftp_layer"});
    auto text = readJoomlaFile(site(), "configuration.php");
    ASSERT_TRUE(text);
    // Only the digits change: '1' becomes '0' inside its quotes, the bare 1 becomes a bare 0, and
    // the spacing around them stays.
    EXPECT_EQ(*text,
              "<?php\n\tpublic $ftp_enable = '0';\n\tpublic $ftp_enable=0;\n"
              "\tpublic $ftp_host = '1';\n");
    struct stat st {};
    ASSERT_EQ(::stat(file("configuration.php").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0440u);
}

}  // namespace
}  // namespace tamrel::joomla
