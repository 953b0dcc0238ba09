/*
 * Swaps a site's nginx vhost for a blocked page and puts it back later. Both operations take the
 * customer's lock and check ownership in lockCustomerVhost, then change files inside a web-server
 * transaction that nginx must accept. The backup file beside the vhost links them: suspendSite
 * saves the site vhost there, and restoreSite copies it back and deletes it. The guard is a local
 * of each function, so the lock lasts until the result is returned.
 */
#include "sites/states/site_suspension.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/customer/vhost_claim.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/txn/config_transaction.hpp"
#include "sites/states/suspended_vhost.hpp"
#include "sites/vhosts/foreign_vhost.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"

namespace tamrel::sites {

namespace {

constexpr std::string_view blockedPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"de\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Website gesperrt</title>\n"
    "<style>body{font-family:sans-serif;text-align:center;padding:80px 20px;background:#f8fafc;"
    "color:#334155}h1{color:#ef4444;font-size:28px}p{font-size:16px;color:#64748b}</style>\n"
    "</head>\n"
    "<body>\n"
    "<h1>Website gesperrt</h1>\n"
    "<p>Diese Website wurde vorübergehend deaktiviert. Bitte kontaktieren Sie Ihren "
    "Hosting-Anbieter.</p>\n"
    "</body>\n"
    "</html>\n";

// The customer's lock; refused while another change of the customer runs, for a vhost of
// another customer whose name only looks like this customer's, and for a domain another
// customer's site serves: a vhost of this customer's name for it would take its requests.
Outcome<KeyedLocks::Guard> lockCustomerVhost(const Config& cfg, const std::string& user,
                                             const std::string& domain, const std::string& vhost) {
    // tryLock does not wait: a second request for the same customer gets 409 at once. The later
    // checks run under the lock, so another change of this customer made through it cannot slip in
    // between check and write.
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return refuse(409, fmt::format("another request is changing customer {}", user),
                      "Site change already in progress");
    }
    // The backup path is checked as well as the vhost, because suspending writes it and restoring
    // reads and deletes it.
    if (auto foreign = foreignVhostFile({vhost, suspendedBackupPath(vhost)}, user)) {
        return refuse(409, fmt::format("{} belongs to another customer", *foreign),
                      "Vhost belongs to another customer");
    }
    if (auto ok = customer::checkVhostClaim(cfg, {.customer = user, .serverNames = {domain}});
        !ok) {
        return refuse(409, ok.error().text(), "Domain belongs to another customer");
    }
    // Ownership of the lock passes to the caller; on the refusals above, the local guard is
    // destroyed and the lock is released.
    return std::move(*guard);
}

// Best effort: errors in creating the directory or writing the page are ignored, so they do not
// stop the suspension.
void writeBlockedPage(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    (void)fs::writeFile(dir + "/index.html", blockedPage, {.mode = 0644});
}

}  // namespace

// The caller passes the rendered suspended vhost, which serves two purposes: it is the text to
// write and the text by which an already suspended site is recognized.
Outcome<> suspendSite(const Config& cfg, const std::string& user, const std::string& domain,
                      const std::string& suspendedVhost, const SuspensionPaths& paths) {
    const std::string vhost = siteVhostPath(cfg, user, domain);
    auto guard = lockCustomerVhost(cfg, user, domain, vhost);
    if (!guard) return std::unexpected(guard.error());
    const std::string backup = suspendedBackupPath(vhost);
    // Written before the transaction, so the page is in place by the time nginx loads the vhost.
    writeBlockedPage(paths.blockedPageDir);

    auto done = nginx::applyWebserverChange(
        cfg, fmt::format("suspend {} {}", user, domain),
        [&]() -> Result<void> {
            // A second Suspend finds the suspended vhost in place and the site vhost in the backup:
            // the backup stays, or the site vhost would be lost. A vhost that is not the suspended
            // one (rewritten while suspended) is the newer site vhost and is saved.
            if (auto current = fs::readFile(vhost);
                current && !isSuspendedVhost(*current, suspendedVhost)) {
                (void)fs::writeFile(backup, *current, {.mode = 0644, .keepExisting = true});
            }
            // Comes after the backup step, because this write replaces the only copy of a site
            // vhost that has not been saved yet. Its result is the callback's result, so a failed
            // write fails the whole change.
            return fs::writeFile(vhost, suspendedVhost, {.mode = 0644, .keepExisting = true});
        },
        {}, paths.webserver);
    if (!done) {
        logError("suspend failed (rolled back)", {{"username", user}, {"error", done.error()}});
        return refuse(500, done.error().text(), "Suspend abgebrochen — nginx zurückgerollt");
    }
    logInfo("site suspended", {{"username", user}, {"domain", domain}});
    return {};
}

// Undoes a suspension. With site vhost S and suspended vhost B, Suspend leaves vhost B and backup
// S; Restore then leaves vhost S and no backup.
Outcome<> restoreSite(const Config& cfg, const std::string& user, const std::string& domain,
                      const SuspensionPaths& paths) {
    const std::string vhost = siteVhostPath(cfg, user, domain);
    auto guard = lockCustomerVhost(cfg, user, domain, vhost);
    if (!guard) return std::unexpected(guard.error());
    const std::string backup = suspendedBackupPath(vhost);

    auto done = nginx::applyWebserverChange(
        cfg, fmt::format("restore {} {}", user, domain),
        [&]() -> Result<void> {
            auto saved = fs::readFile(backup);
            // A missing backup is no error: the vhost stays as it is, a warning is logged and the
            // caller still gets success. A second Restore in a row ends here, since the first one
            // deleted the backup.
            if (!saved) {
                logWarn("no backup found for restore — site may need manual reconfiguration",
                        {{"username", user}, {"domain", domain}});
                return {};
            }
            // The backup is deleted only after this write has succeeded; in the other order a
            // failed write would leave no saved vhost to return to.
            if (auto ok = fs::writeFile(vhost, *saved, {.mode = 0644, .keepExisting = true}); !ok) {
                return wrap("write restored vhost", ok.error());
            }
            ::unlink(backup.c_str());
            return {};
        },
        {}, paths.webserver);
    // The transaction's own text goes out as the error and the fixed sentence as the message, with
    // status 500, while the log also records the username.
    if (!done) {
        logError("restore failed (rolled back)", {{"username", user}, {"error", done.error()}});
        return refuse(500, done.error().text(), "Restore abgebrochen — nginx zurückgerollt");
    }
    logInfo("site restored", {{"username", user}, {"domain", domain}});
    return {};
}

}  // namespace tamrel::sites
