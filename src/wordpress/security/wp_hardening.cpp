#include "wordpress/security/wp_hardening.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/customer/managed_customer.hpp"
#include "core/fs/write_beneath.hpp"
#include "sitetools/files/permission_repair.hpp"
#include "wordpress/security/wp_security.hpp"
#include "wordpress/site/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

// The measures work on a tree the customer owns and can change while they run: files are
// removed, read and written at the installation's handle, a link at any name replaced or left
// alone and never followed; modes and owners change through the permission repair's walk, which
// follows no link and leaves files with several names of someone else's alone.
class WPHardening {
  public:
    WPHardening(std::string_view webRoot, const WPSite& site) : webRoot_(webRoot), site_(site) {
        if (auto dir = openWPInstallation(webRoot, site)) {
            dir_ = std::move(*dir);
        } else {
            dirError_ = dir.error().text();
        }
    }

    // The action's failure text, or nothing once it is applied.
    std::optional<std::string> apply(const std::string& action) {
        if (action == "disable_debug") return disableDebug();
        if (action == "remove_readme") return removeReadme();
        if (action == "fix_permissions") return fixPermissions();
        if (action == "disable_file_edit") return disableFileEdit();
        if (action == "create_uploads_index") return createUploadsIndex();
        return "Unknown action: " + action;
    }

  private:
    std::optional<std::string> disableDebug() {
        for (const char* constant : {"WP_DEBUG", "WP_DEBUG_LOG", "WP_DEBUG_DISPLAY"}) {
            (void)wpCLI(site_, {"config", "set", constant, "false", "--raw"});
        }
        return std::nullopt;
    }

    std::optional<std::string> removeReadme() {
        for (const char* name : {"readme.html", "license.txt", "wp-config-sample.php"}) {
            if (dir_) (void)::unlinkat(dir_.get(), name, 0);
        }
        return std::nullopt;
    }

    // Directories 0755, files 0644, wp-config.php 0640 (the customer's home keeps 0710), all of
    // it the customer's.
    std::optional<std::string> fixPermissions() {
        std::string home = customer::managedCustomerHome(webRoot_, site_.user);
        if (site_.dir != home && !site_.dir.starts_with(home + "/")) return std::nullopt;
        auto start = sitetools::resolveCustomerPath(
            webRoot_, site_.user, std::string_view(site_.dir).substr(home.size()));
        if (!start) return std::nullopt;
        (void)sitetools::repairModes(*start);
        (void)sitetools::handTreeToCustomer(*start);
        return std::nullopt;
    }

    std::optional<std::string> disableFileEdit() {
        if (!dir_) return "Cannot read wp-config.php: " + dirError_;
        auto customer = wpCustomerOwnership(site_.user);
        auto config = readWPFileAt(dir_.get(), "wp-config.php", site_.dir,
                                   customer ? std::optional<uid_t>(customer->uid) : std::nullopt);
        if (!config) return "Cannot read wp-config.php: " + config.error().text();
        auto changed = wpConfigWithFileEditDisallowed(config->text);
        if (!changed) return std::nullopt;
        // The file just read keeps its owner and mode.
        fs::WriteAtOptions keep{
            .mode = config->st.st_mode & 0777,
            .owner = fs::Ownership{.uid = config->st.st_uid, .gid = config->st.st_gid}};
        if (auto written = fs::writeFileAt(dir_.get(), "wp-config.php", *changed, keep, site_.dir);
            !written) {
            return "Cannot write wp-config.php: " + written.error().text();
        }
        return std::nullopt;
    }

    std::optional<std::string> createUploadsIndex() {
        if (!dir_) return std::nullopt;
        auto customer = wpCustomerOwnership(site_.user);
        auto uploads = fs::makeDirsAt(dir_.get(), "wp-content/uploads", 0755, customer, site_.dir);
        if (!uploads || wpEntryAt(uploads->get(), "index.php")) return std::nullopt;
        (void)fs::writeFileAt(uploads->get(), "index.php", "<?php // Silence is golden.\n",
                              {.mode = 0644, .owner = customer}, site_.dir + "/wp-content/uploads");
        return std::nullopt;
    }

    std::string webRoot_;
    const WPSite& site_;
    fs::UniqueFd dir_;
    std::string dirError_;
};

}  // namespace

WPHardeningResult hardenWPSite(const WPSite& site, std::string_view webRoot,
                               const std::vector<std::string>& actions) {
    WPHardening hardening(webRoot, site);
    std::vector<std::string> applied;
    std::vector<std::string> errors;
    for (const std::string& action : actions) {
        if (auto failed = hardening.apply(action)) {
            errors.push_back(std::move(*failed));
        } else {
            applied.push_back(action);
        }
    }
    WPHardeningResult result;
    if (!applied.empty()) result.Applied = std::move(applied);
    if (!errors.empty()) result.Errors = std::move(errors);
    return result;
}

}  // namespace tamrel::wordpress
