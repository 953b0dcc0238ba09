/*
 * Scans an installation for weak settings and counts the results. A WPSecurityScan opens the
 * installation directory once, and its checks look up entries at that handle, each appending to
 * one shared list of findings. The order of the calls in run() is therefore the order of the
 * report. The text checks need a readable wp-config.php, so the number of findings varies.
 * scanWPSecurity then derives the counts and the score from the list.
 */
#include "wordpress/security/wp_security_scan.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/write_beneath.hpp"
#include "wordpress/security/wp_security.hpp"
#include "wordpress/site/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

class WPSecurityScan {
  public:
    WPSecurityScan(std::string_view webRoot, const WPSite& site) : site_(site) {
        home_ = customer::managedCustomerHome(webRoot, site.user);
        webRoot_ = std::string(webRoot);
        // A failed open is not reported here: dir_ stays empty, and the checks that use it find no
        // entries.
        if (auto dir = openWPInstallation(webRoot, site)) dir_ = std::move(*dir);
    }

    std::vector<WPFinding> run() {
        configPermissions();
        configLocation();
        // Read once and handed on as text, so the three checks in configText judge the same
        // content.
        if (auto config = readWPFileAt(dir_.get(), "wp-config.php", site_.dir, customerUid())) {
            configText(config->text);
        }
        uploads();
        for (const char* name : {"readme.html", "license.txt", "wp-config-sample.php"}) {
            bool present = wpEntryAt(dir_.get(), name).has_value();
            add(std::string(name) + " present", present ? "warn" : "pass",
                present ? "Reveals WordPress version — should be deleted" : "Removed");
        }
        if (auto check = wpCLI(site_, {"core", "verify-checksums"}); check) {
            add("Core file integrity", "pass", "All core files verified");
        } else {
            add("Core file integrity", "fail", check.error().text());
        }
        // Moves the list out, so a scan object is good for one run.
        return std::move(findings_);
    }

  private:
    // Nothing when the ownership cannot be had; readWPFileAt then refuses a file with several
    // names.
    std::optional<uid_t> customerUid() const {
        auto owner = wpCustomerOwnership(site_.user);
        return owner ? std::optional<uid_t>(owner->uid) : std::nullopt;
    }

    void add(std::string check, const char* status, std::string detail) {
        findings_.push_back(
            {.Check = std::move(check), .Status = status, .Detail = std::move(detail)});
    }

    void configPermissions() {
        const char* check = "wp-config.php permissions";
        auto st = wpEntryAt(dir_.get(), "wp-config.php");
        if (!st) return add(check, "fail", "File not found");
        // A link is not followed: what it points to is not the installation's to judge.
        if (S_ISLNK(st->st_mode)) return add(check, "fail", "Symbolic link (not followed)");
        std::string perm = wpPermissionText(st->st_mode);
        // Others come before the group, so the graver result wins: 0666 fails and does not merely
        // warn. Any bit for others is enough, as in 0644, where 0644 & 0007 is 4.
        if ((st->st_mode & S_IRWXO) != 0) return add(check, "fail", "World-readable: " + perm);
        // The shift brings the group's bits down to 0 to 7: 0660 gives 6 and warns, 0640 gives 4
        // and goes on to pass.
        if (((st->st_mode & S_IRWXG) >> 3) > 4)
            return add(check, "warn", "Group-writable: " + perm);
        add(check, "pass", perm);
    }

    void configLocation() {
        bool inParent = false;
        std::string parent = fs::parentDir(site_.dir);
        // The parent of the home lies outside it, so the lookup beneath the home below cannot
        // serve this case.
        if (site_.dir == home_) {
            // The parent is the customers' base, root's own directory.
            struct stat st {};
            inParent = ::lstat((webRoot_ + "/wp-config.php").c_str(), &st) == 0;
        } else if (auto held = fs::openPathBeneath(home_, parent, O_PATH | O_DIRECTORY)) {
            inParent = wpEntryAt(held->get(), "wp-config.php").has_value();
        }
        if (inParent) return add("wp-config.php location", "pass", "In parent directory (safer)");
        add("wp-config.php location", "warn", "In web root (standard but less secure)");
    }

    void configText(const std::string& text) {
        // The closing quote belongs to the needle, so that 'WP_DEBUG_LOG' does not match. The
        // search is exact, hence one needle with a blank after the comma and one without.
        bool debug = wpConfigActiveContains(text, "'WP_DEBUG', true") ||
                     wpConfigActiveContains(text, "'WP_DEBUG',true");
        add("WP_DEBUG", debug ? "warn" : "pass",
            debug ? "Debug mode is enabled — disable in production" : "Debug mode disabled");
        bool display = wpConfigActiveContains(text, "'WP_DEBUG_DISPLAY', true");
        add("WP_DEBUG_DISPLAY", display ? "fail" : "pass",
            display ? "Debug errors visible to visitors" : "Debug display disabled");
        // With both quotes in the needle a longer prefix such as 'wp_x_' does not count as the
        // default.
        bool defaultPrefix =
            wpConfigActiveContains(text, "'wp_'") || wpConfigActiveContains(text, "\"wp_\"");
        add("DB table prefix", defaultPrefix ? "warn" : "pass",
            defaultPrefix ? "Using default 'wp_' prefix" : "Custom table prefix");
    }

    void uploads() {
        fs::UniqueFd uploadsDir;
        if (dir_) {
            if (auto held = fs::openDirAt(dir_.get(), "wp-content/uploads", site_.dir)) {
                uploadsDir = std::move(*held);
            }
        }
        struct stat st {};
        if (uploadsDir && ::fstat(uploadsDir.get(), &st) == 0) {
            std::string perm = wpPermissionText(st.st_mode);
            // Only the write bit for others matters here: 0777 fails, 0775 passes.
            if ((st.st_mode & S_IWOTH) != 0) {
                add("uploads directory", "fail", "World-writable: " + perm);
            } else {
                add("uploads directory", "pass", perm);
            }
        }
        // A missing uploads directory ends in the same warning as a missing index.php, but gives
        // no finding about the mode.
        if (uploadsDir && wpEntryAt(uploadsDir.get(), "index.php")) {
            add("uploads index.php", "pass", "Present");
        } else {
            add("uploads index.php", "warn",
                "Missing — directory listing possible without webserver config");
        }
    }

    // Held by reference, so the site must outlive the scan.
    const WPSite& site_;
    std::string home_;
    std::string webRoot_;
    fs::UniqueFd dir_;
    std::vector<WPFinding> findings_;
};

}  // namespace

WPSecurityReport scanWPSecurity(const WPSite& site, std::string_view webRoot) {
    WPSecurityReport report{.Findings = WPSecurityScan(webRoot, site).run()};
    for (const WPFinding& f : report.Findings) {
        // Each comparison adds 0 or 1. The scan uses only these three words, so the counts add up
        // to the number of findings; a new status would need its own counter.
        report.PassCount += f.Status == "pass";
        report.WarnCount += f.Status == "warn";
        report.FailCount += f.Status == "fail";
    }
    // Warnings cost as much as failures: 8 passes, 2 warnings and 1 failure give "8/11".
    report.Score = fmt::format("{}/{}", report.PassCount, report.Findings.size());
    return report;
}

}  // namespace tamrel::wordpress
