#include "wordpress/installation/wp_installation.hpp"

#include <optional>

#include "core/customer/managed_customer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/txn/config_transaction.hpp"
#include "wordpress/installation/wp_nginx_dropin.hpp"

namespace tamrel::wordpress {

namespace {

// Written inside the nginx transaction: a drop-in nginx refuses is taken back, since every vhost
// of the customer includes it and would fail every later test.
void addSubPathDropin(const Config& cfg, const WPSite& site, const std::string& wpPath,
                      std::string_view dropinDir) {
    std::string dropin = wpNginxDropinPath(site.user, wpPath, dropinDir);
    std::optional<Error> writeError;
    auto applied = nginx::applyWebserverChange(cfg, "wordpress sub-path",
                                               [&]() -> Result<void> {
                                                   auto written = writeWPNginxDropin(
                                                       site.user, wpPath, dropinDir);
                                                   if (!written) writeError = written.error();
                                                   return written;
                                               },
                                               {dropin});
    if (writeError) {
        logWarn("failed to write nginx dropin for wordpress sub-path",
                {{"error", *writeError}, {"path", wpPath}});
    } else if (!applied) {
        logWarn("webserver reload after wordpress sub-path config failed",
                {{"error", applied.error()}});
    }
}

}  // namespace

Outcome<WPInstalled> installWP(const Config& cfg, const WPSite& site,
                               const WPInstallSettings& settings, bool subPathDropin,
                               std::string_view dropinDir) {
    const std::string locale = settings.locale.empty() ? "en_US" : settings.locale;

    // The customer makes the directory with its own rights, so a link it placed on the way
    // leads nowhere its own rights do not reach.
    auto made =
        exec::runAsCustomer({.user = site.user}, {"mkdir", "-p", "-m", "0755", "--", site.dir});
    if (!made || !made->ok()) {
        std::string why = made ? made->failure().text() + ": " + made->err : made.error().text();
        return refuse(500, "mkdir " + site.dir + ": " + why,
                      "Verzeichnis konnte nicht erstellt werden");
    }
    // What lies there already goes to the customer too; links and other owners' hard links stay.
    if (auto account = host::lookupUserAccount(site.user)) {
        (void)fs::chownTreeBeneath(customer::managedCustomerHome(cfg.webRoot, site.user), site.dir,
                                   {.uid = account->uid, .gid = account->gid});
    }

    if (auto downloaded = wpCLI(site, {"core", "download", "--locale=" + locale}); !downloaded) {
        return refuse(500, downloaded.error().text(),
                      "WordPress-Core konnte nicht heruntergeladen werden");
    }
    // Passwords reach wp-cli on its standard input, read there through its prompt option.
    if (auto configured =
            wpCLI(site,
                  {"config", "create", "--dbname=" + settings.dbName, "--dbuser=" + settings.dbUser,
                   "--dbhost=localhost", "--locale=" + locale, "--skip-check", "--prompt=dbpass"},
                  settings.dbPassword + "\n");
        !configured) {
        return refuse(500, configured.error().text(), "wp-config.php konnte nicht erstellt werden");
    }
    if (auto installed =
            wpCLI(site,
                  {"core", "install", "--url=" + settings.siteUrl, "--title=" + settings.siteTitle,
                   "--admin_user=" + settings.adminUser, "--admin_email=" + settings.adminEmail,
                   "--skip-email", "--prompt=admin_password"},
                  settings.adminPass + "\n");
        !installed) {
        return refuse(500, installed.error().text(), "WordPress-Installation fehlgeschlagen");
    }
    std::string version = wpCLI(site, {"core", "version"}).value_or("");

    if (subPathDropin) addSubPathDropin(cfg, site, settings.wpPath, dropinDir);

    logInfo("wordpress installed",
            {{"path", site.dir}, {"version", version}, {"admin_user", settings.adminUser}});
    return WPInstalled{.WPVersion = std::move(version)};
}

}  // namespace tamrel::wordpress
