#include "joomla/login/joomla_login_link.hpp"

#include <ctime>

#include <fmt/format.h>

#include "core/fs/owner_mode.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/trim_space.hpp"
#include "joomla/login/joomla_login_script.hpp"
#include "joomla/site/joomla_db.hpp"

namespace tamrel::joomla {

namespace {

// The link's expiry in the host's local time, as the token row stores it.
std::string joomlaLinkExpiry(JoomlaRestoreClock::time_point issuedAt) {
    std::time_t expiry = JoomlaRestoreClock::to_time_t(issuedAt + joomlaLoginLinkLifetime);
    std::tm local{};
    ::localtime_r(&expiry, &local);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

// Writes the login script into administrator/ of the installation, aside and without following
// a link, owned by the customer from its creation on. It is readable by all (it holds no
// secret): nginx serves the site with symlink checks, which open the script as the web server
// before PHP runs it, and answers 404 for a file only its owner may read.
Result<void> writeJoomlaLoginScript(const JoomlaSite& site, const fs::Ownership& owner) {
    auto dir = openJoomlaDir(site);
    if (!dir) return std::unexpected(dir.error());
    auto admin = fs::openDirAt(dir->get(), "administrator", site.dir);
    if (!admin) return std::unexpected(admin.error());
    return fs::writeFileAt(admin->get(), joomlaLoginScriptName, joomlaLoginScript,
                           {.mode = 0644, .owner = owner}, joomlaFile(site, "administrator"));
}

}  // namespace

Outcome<JoomlaLoginLink> issueJoomlaLoginLink(const JoomlaSite& site, JoomlaRestores& restores) {
    auto config = joomlaConfigOrRefusal(site);
    if (!config) return std::unexpected(config.error());
    const std::string db = config->db(), prefix = config->prefix();
    auto found =
        mysqlExec(*config, fmt::format("SELECT u.id, u.username FROM `{0}`.`{1}users` u INNER JOIN "
                                       "`{0}`.`{1}user_usergroup_map` m ON u.id = m.user_id WHERE "
                                       "m.group_id = 8 LIMIT 1",
                                       db, prefix));
    if (!found || found->empty()) {
        return refuse(500, "no super user found", "Kein Super-User gefunden");
    }
    size_t tab = found->find('\t');
    if (tab == std::string::npos) {
        return refuse(500, "invalid admin query result",
                      "Admin-User konnte nicht ermittelt werden");
    }
    const std::string userId(text::trimSpace(std::string_view(*found).substr(0, tab)));
    JoomlaLoginLink link{
        .adminUser = std::string(text::trimSpace(std::string_view(*found).substr(tab + 1)))};

    const auto issuedAt = JoomlaRestoreClock::now();
    const std::string token = text::randomHex(32);
    const std::string series = token.substr(0, 32);
    const std::string expiry = joomlaLinkExpiry(issuedAt);
    // The token reaches the server on the client's standard input; the table keeps its digest.
    if (auto stored = mysqlExec(
            *config,
            fmt::format("INSERT INTO `{0}`.`{1}user_keys` (`id`, `user_id`, `token`, `series`, "
                        "`time`, `uastring`) VALUES (NULL, '{2}', SHA2('{3}', 256), '{4}', "
                        "'{5}', 'tamrel-autologin') ON DUPLICATE KEY UPDATE "
                        "token=SHA2('{3}', 256), time='{5}'",
                        db, prefix, userId, token, series, expiry));
        !stored) {
        logWarn("failed to insert autologin token into user_keys, using session method",
                {{"error", stored.error()}});
    }

    auto account = host::lookupUserAccount(site.user);
    if (!account) {
        return refuse(500, account.error().text(),
                      "SSO-Script Ownership konnte nicht gesetzt werden");
    }
    if (auto written = writeJoomlaLoginScript(site, {.uid = account->uid, .gid = account->gid});
        !written) {
        return refuse(500, written.error().text(), "SSO-Script konnte nicht geschrieben werden");
    }
    restores.add(site, *config, issuedAt);
    logInfo("joomla autologin token created", {{"path", site.dir}, {"admin_user", link.adminUser}});
    link.redirectUrl = "https://localhost/administrator/vx_autologin.php?vx_token=" + token;
    return link;
}

}  // namespace tamrel::joomla
