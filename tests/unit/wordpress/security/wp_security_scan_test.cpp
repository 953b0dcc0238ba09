// The security scan on a small tree: each check's finding from the files as they lie, links
// never followed, the core checksums through the customer's wp-cli, and the answer's keys.
#include "wordpress/security/wp_security_scan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"

namespace tamrel::wordpress {
namespace {

// The commented line says true and the real one false, so a scan that took comments for code would
// report debug mode as enabled.
constexpr const char* cleanConfig =
    "<?php\n// define('WP_DEBUG', true);\ndefine('WP_DEBUG', false);\n$table_prefix = 'x7_';\n";

class WPSecurityScanTest : public ::testing::Test {
  protected:
    // Puts up an installation in which only the place of wp-config.php gives a warning. The modes
    // are set explicitly, since those of newly created files and directories depend on the umask
    // of the test run.
    WPSecurityScanTest() {
        put("public_html/wp-config.php", cleanConfig, 0640);
        put("public_html/wp-content/uploads/index.php", "", 0644);
        chmod("public_html/wp-content/uploads", 0755);
    }

    // Also called while `site` is being initialised, so `root` has to stay declared before it.
    std::string path(const std::string& name) const { return root / ("customers/nobody/" + name); }
    void put(const std::string& name, std::string_view text, mode_t mode) const {
        root.write("customers/nobody/" + name, text);
        chmod(name, mode);
    }
    // Returns nothing because a fatal assertion needs a void function. The leading :: below picks
    // the system call instead of this method.
    void chmod(const std::string& name, mode_t mode) const {
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0) << name;
    }

    // The finding of `check`, "" when the scan made none.
    static std::string findingOf(const WPSecurityReport& report, std::string_view check) {
        // Returns status and detail in one string, so a single comparison covers both. An empty
        // result means that the check was skipped, which differs from a check that passed.
        for (const WPFinding& f : report.Findings) {
            if (f.Check == check) return f.Status + ": " + f.Detail;
        }
        return "";
    }

    WPSecurityReport scan() const { return scanWPSecurity(site, root / "customers"); }

    tamrel::test::TempDir root;
    // "nobody" stands for the customer: an account every host has.
    const WPSite site{.dir = path("public_html"), .user = "nobody"};
};

TEST_F(WPSecurityScanTest, ACleanInstallationScoresTenOfEleven) {
    // No answer is set, so the checksum command counts as succeeded and the integrity check
    // passes.
    exec::RecordingRunner recorder;
    WPSecurityReport report = scan();
    // Ten passes and one warning give 10/11: the score counts passes against all findings made.
    // The config never mentions WP_DEBUG_DISPLAY, and that check passes as well.
    EXPECT_EQ(dumpJson(tamrel::toJson(report)),
              R"j({"findings":[)j"
              R"j({"check":"wp-config.php permissions","status":"pass","detail":"640"},)j"
              R"j({"check":"wp-config.php location","status":"warn",)j"
              R"j("detail":"In web root (standard but less secure)"},)j"
              R"j({"check":"WP_DEBUG","status":"pass","detail":"Debug mode disabled"},)j"
              R"j({"check":"WP_DEBUG_DISPLAY","status":"pass","detail":"Debug display disabled"},)j"
              R"j({"check":"DB table prefix","status":"pass","detail":"Custom table prefix"},)j"
              R"j({"check":"uploads directory","status":"pass","detail":"755"},)j"
              R"j({"check":"uploads index.php","status":"pass","detail":"Present"},)j"
              R"j({"check":"readme.html present","status":"pass","detail":"Removed"},)j"
              R"j({"check":"license.txt present","status":"pass","detail":"Removed"},)j"
              R"j({"check":"wp-config-sample.php present","status":"pass","detail":"Removed"},)j"
              R"j({"check":"Core file integrity","status":"pass",)j"
              R"j("detail":"All core files verified"}],)j"
              R"j("pass_count":10,"warn_count":1,"fail_count":0,"score":"10/11"})j");
    EXPECT_EQ(test::wpCommands(recorder), (test::Calls{{"core", "verify-checksums"}}));
}

TEST_F(WPSecurityScanTest, TheConfigModeDecidesItsFinding) {
    exec::RecordingRunner recorder;
    struct Case {
        mode_t mode;
        const char* finding;
    };
    // In 0644 the last digit lets everyone read the file with the database password, which is a
    // failure. 0660 keeps others out but lets the group write, which is only a warning.
    for (const Case& c : {Case{0644, "fail: World-readable: 644"}, Case{0640, "pass: 640"},
                          Case{0660, "warn: Group-writable: 660"}, Case{0620, "pass: 620"},
                          Case{0600, "pass: 600"}}) {
        chmod("public_html/wp-config.php", c.mode);
        // Every scan reads the mode anew. The message prints it as a decimal number, so 0644 shows
        // up as 420.
        EXPECT_EQ(findingOf(scan(), "wp-config.php permissions"), c.finding) << c.mode;
    }
}

TEST_F(WPSecurityScanTest, ConfigTextLeftoversUploadsAndIntegrity) {
    // The comment behind the first setting must not hide the setting itself, unlike a line that is
    // commented out from its start.
    put("public_html/wp-config.php",
        "<?php\ndefine('WP_DEBUG', true); // for now\ndefine('WP_DEBUG_DISPLAY', true);\n"
        "$table_prefix = 'wp_';\n",
        0640);
    put("public_html/readme.html", "", 0644);
    std::filesystem::remove(path("public_html/wp-content/uploads/index.php"));
    chmod("public_html/wp-content/uploads", 0777);
    exec::RecordingRunner recorder;
    // wp-cli's exit status and its error output both end up in the detail of the finding.
    recorder.answerContaining({"verify-checksums"},
                              test::said(1, "", "Error: WordPress installation doesn't verify."));
    WPSecurityReport report = scan();
    EXPECT_EQ(findingOf(report, "WP_DEBUG"), "warn: Debug mode is enabled — disable in production");
    EXPECT_EQ(findingOf(report, "WP_DEBUG_DISPLAY"), "fail: Debug errors visible to visitors");
    EXPECT_EQ(findingOf(report, "DB table prefix"), "warn: Using default 'wp_' prefix");
    EXPECT_EQ(findingOf(report, "uploads directory"), "fail: World-writable: 777");
    EXPECT_EQ(findingOf(report, "uploads index.php"),
              "warn: Missing — directory listing possible without webserver config");
    EXPECT_EQ(findingOf(report, "readme.html present"),
              "warn: Reveals WordPress version — should be deleted");
    EXPECT_EQ(findingOf(report, "Core file integrity"),
              "fail: wp-cli: exit status 1: Error: WordPress installation doesn't verify.");
    // The three passes are the config mode 640 and the absent license.txt and
    // wp-config-sample.php. Five warnings and three failures make up the rest of the eleven.
    EXPECT_EQ(report.Score, "3/11");
    EXPECT_EQ(report.PassCount + report.WarnCount + report.FailCount, 11);
}

TEST_F(WPSecurityScanTest, AConfigOnlyInTheParentOrBehindALinkIsNotRead) {
    exec::RecordingRunner recorder;
    // The config moves one level up, out of the web root. The scan notes where it is but takes
    // neither mode nor settings from it.
    std::filesystem::rename(path("public_html/wp-config.php"), path("wp-config.php"));
    std::filesystem::remove_all(path("public_html/wp-content"));
    WPSecurityReport parent = scan();
    EXPECT_EQ(findingOf(parent, "wp-config.php permissions"), "fail: File not found");
    EXPECT_EQ(findingOf(parent, "wp-config.php location"), "pass: In parent directory (safer)");
    EXPECT_EQ(findingOf(parent, "WP_DEBUG"), "");
    EXPECT_EQ(findingOf(parent, "uploads directory"), "");
    // Four of the usual eleven findings are dropped, among them WP_DEBUG and the uploads
    // directory. A check without its file or directory leaves no entry, so the total behind the
    // score shrinks too.
    EXPECT_EQ(parent.Findings.size(), 7u);

    // The linked file switches debug mode on, so following the link would show up as a WP_DEBUG
    // finding.
    root.write("elsewhere/wp-config.php", "define('WP_DEBUG', true);\n");
    ASSERT_EQ(::symlink((root / "elsewhere/wp-config.php").c_str(),
                        path("public_html/wp-config.php").c_str()),
              0);
    WPSecurityReport linked = scan();
    // The link is reported as a failure of its own, distinct from a missing file, and its target's
    // mode is not judged.
    EXPECT_EQ(findingOf(linked, "wp-config.php permissions"), "fail: Symbolic link (not followed)");
    EXPECT_EQ(findingOf(linked, "WP_DEBUG"), "");
}

}  // namespace
}  // namespace tamrel::wordpress
