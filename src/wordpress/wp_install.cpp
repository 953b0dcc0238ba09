#include <tuple>

#include "core/customer/managed_customer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/host/user_account.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/txn/config_transaction.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_nginx_dropin.hpp"

namespace tamrel::wordpress {

namespace {

struct WPInstallRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string dbName;
    std::string dbUser;
    std::string dbPassword;
    std::string siteUrl;
    std::string siteTitle;
    std::string adminUser;
    std::string adminEmail;
    std::string adminPass;
    std::string locale;
    static constexpr auto fields() {
        using R = WPInstallRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath),
                          requiredField("db_name", &R::dbName),
                          requiredField("db_user", &R::dbUser),
                          requiredField("db_password", &R::dbPassword),
                          requiredField("site_url", &R::siteUrl),
                          requiredField("site_title", &R::siteTitle),
                          requiredField("admin_user", &R::adminUser),
                          requiredField("admin_email", &R::adminEmail),
                          requiredField("admin_pass", &R::adminPass),
                          field("locale", &R::locale)};
    }
};

}  // namespace

void WordPressHandler::Install(http::Context& ctx) const {
    auto req = ctx.bindJson<WPInstallRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx,
                       {.linuxUsername = req->linuxUsername,
                        .documentRoot = req->documentRoot,
                        .wpPath = req->wpPath},
                       "Ungültiger Installationspfad");
    if (!site) return;
    const std::string locale = req->locale.empty() ? "en_US" : req->locale;

    // The customer makes the directory with its own rights, so a link it placed on the way
    // leads nowhere its own rights do not reach.
    auto made =
        exec::runAsCustomer({.user = site->user}, {"mkdir", "-p", "-m", "0755", "--", site->dir});
    if (!made || !made->ok()) {
        std::string why = made ? made->failure().text() + ": " + made->err : made.error().text();
        return ctx.envelope(500, nullptr, "mkdir " + site->dir + ": " + why,
                            "Verzeichnis konnte nicht erstellt werden");
    }
    // What lies there already goes to the customer too; links and other owners' hard links stay.
    if (auto account = host::lookupUserAccount(site->user)) {
        (void)fs::chownTreeBeneath(customer::managedCustomerHome(config().webRoot, site->user),
                                   site->dir, {.uid = account->uid, .gid = account->gid});
    }

    if (auto downloaded = wpCLI(*site, {"core", "download", "--locale=" + locale}); !downloaded) {
        return ctx.envelope(500, nullptr, downloaded.error().text(),
                            "WordPress-Core konnte nicht heruntergeladen werden");
    }
    // Passwords reach wp-cli on its standard input, read there through its prompt option.
    if (auto configured =
            wpCLI(*site,
                  {"config", "create", "--dbname=" + req->dbName, "--dbuser=" + req->dbUser,
                   "--dbhost=localhost", "--locale=" + locale, "--skip-check", "--prompt=dbpass"},
                  req->dbPassword + "\n");
        !configured) {
        return ctx.envelope(500, nullptr, configured.error().text(),
                            "wp-config.php konnte nicht erstellt werden");
    }
    if (auto installed =
            wpCLI(*site,
                  {"core", "install", "--url=" + req->siteUrl, "--title=" + req->siteTitle,
                   "--admin_user=" + req->adminUser, "--admin_email=" + req->adminEmail,
                   "--skip-email", "--prompt=admin_password"},
                  req->adminPass + "\n");
        !installed) {
        return ctx.envelope(500, nullptr, installed.error().text(),
                            "WordPress-Installation fehlgeschlagen");
    }
    std::string version = wpCLI(*site, {"core", "version"}).value_or("");

    if (req->wpPath != "/" && servesWithNginx()) {
        // Written inside the nginx transaction: a drop-in nginx refuses is taken back, since
        // every vhost of the customer includes it and would fail every later test.
        std::string dropin = wpNginxDropinPath(site->user, req->wpPath);
        std::optional<Error> writeError;
        auto applied = applyNginxChange(config(), "wordpress sub-path",
                                        [&]() -> Result<void> {
                                            auto written =
                                                writeWPNginxDropin(site->user, req->wpPath);
                                            if (!written) writeError = written.error();
                                            return written;
                                        },
                                        {dropin});
        if (writeError) {
            logWarn("failed to write nginx dropin for wordpress sub-path",
                    {{"error", *writeError}, {"path", req->wpPath}});
        } else if (!applied) {
            logWarn("webserver reload after wordpress sub-path config failed",
                    {{"error", applied.error()}});
        }
    }

    logInfo("wordpress installed",
            {{"path", site->dir}, {"version", version}, {"admin_user", req->adminUser}});
    ctx.envelope(200, Json{{"wp_version", version}}, nullptr, "WordPress erfolgreich installiert");
}

}  // namespace tamrel::wordpress
