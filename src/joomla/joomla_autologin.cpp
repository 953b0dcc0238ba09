/*
 * Creates a login link for an administrator of a Joomla installation. The handler picks a user of
 * group 8 from the database, stores the digest of a new random token for that user, writes the
 * login script into administrator/ and answers with an address that carries the token. One time
 * stamp, issuedAt, serves both the row's expiry and the entry in joomlaRestores, so both count
 * from the same moment. A failed token insert is only logged; the other failures end the request.
 */
#include <ctime>

#include <fmt/format.h>

#include "core/fs/owner_mode.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/host/user_account.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/trim_space.hpp"
#include "joomla/joomla_db.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/joomla_login_restore.hpp"
#include "joomla/joomla_login_script.hpp"

namespace tamrel::joomla {

namespace {

// The link's expiry in the host's local time, as the token row stores it.
std::string joomlaLinkExpiry(JoomlaRestoreClock::time_point issuedAt) {
    std::time_t expiry = JoomlaRestoreClock::to_time_t(issuedAt + joomlaLoginLinkLifetime);
    std::tm local{};
    ::localtime_r(&expiry, &local);
    // The format gives 19 characters for a four-digit year, so 32 bytes hold it with its
    // terminator. strftime returns the length without the terminator, which is the length the
    // string is built with.
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

// Writes the login script into administrator/ of the installation, aside and without following
// a link, owned by the customer from its creation on.
Result<void> writeJoomlaLoginScript(const JoomlaSite& site, const fs::Ownership& owner) {
    // The installation is opened first and "administrator" relative to that descriptor, so the
    // script lands in the directory that was opened even if the path is renamed meanwhile.
    auto dir = openJoomlaDir(site);
    if (!dir) return std::unexpected(dir.error());
    auto admin = fs::openDirAt(dir->get(), "administrator", site.dir);
    if (!admin) return std::unexpected(admin.error());
    // Mode 0600 shuts out group and others, so the script is usable to the customer only because
    // the owner is set as well.
    return fs::writeFileAt(admin->get(), joomlaLoginScriptName, joomlaLoginScript,
                           {.mode = 0600, .owner = owner}, joomlaFile(site, "administrator"));
}

}  // namespace

void JoomlaHandler::GenerateLoginURL(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    auto config = parseJoomlaConfig(*site);
    if (!config) {
        return ctx.envelope(500, nullptr, config.error().text(),
                            "configuration.php konnte nicht gelesen werden");
    }
    const std::string db = config->db(), prefix = config->prefix();
    auto found =
        mysqlExec(*config, fmt::format("SELECT u.id, u.username FROM `{0}`.`{1}users` u INNER JOIN "
                                       "`{0}`.`{1}user_usergroup_map` m ON u.id = m.user_id WHERE "
                                       "m.group_id = 8 LIMIT 1",
                                       db, prefix));
    // The client prints no header line, so a query without rows gives an empty string; that is
    // answered like a failed query.
    if (!found || found->empty()) {
        return ctx.envelope(500, nullptr, "no super user found", "Kein Super-User gefunden");
    }
    // A row arrives as "42\tadmin\n": the tab parts id and name, and trimming takes off the line
    // end.
    size_t tab = found->find('\t');
    if (tab == std::string::npos) {
        return ctx.envelope(500, nullptr, "invalid admin query result",
                            "Admin-User konnte nicht ermittelt werden");
    }
    const std::string userId(text::trimSpace(std::string_view(*found).substr(0, tab)));
    const std::string admin(text::trimSpace(std::string_view(*found).substr(tab + 1)));

    const auto issuedAt = JoomlaRestoreClock::now();
    const std::string token = text::randomHex(32);
    // The series is the token's first 32 characters, not a second random value, so whoever holds
    // the token can work out both. It is stored as it is, beside the token's digest.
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
        // The request goes on after a failed insert: the script is still written and the link
        // still handed out.
        logWarn("failed to insert autologin token into user_keys, using session method",
                {{"error", stored.error()}});
    }

    // The ids are needed before the script is written, because the file is given its owner when it
    // is created.
    auto account = host::lookupUserAccount(site->user);
    if (!account) {
        return ctx.envelope(500, nullptr, account.error().text(),
                            "SSO-Script Ownership konnte nicht gesetzt werden");
    }
    if (auto written = writeJoomlaLoginScript(*site, {.uid = account->uid, .gid = account->gid});
        !written) {
        return ctx.envelope(500, nullptr, written.error().text(),
                            "SSO-Script konnte nicht geschrieben werden");
    }
    // Registered only once the script is in place, so a request that failed earlier leaves no
    // entry behind.
    joomlaRestores().add(*site, *config, issuedAt);
    // The log names the path and the user but not the token, which alone would complete the link.
    logInfo("joomla autologin token created", {{"path", site->dir}, {"admin_user", admin}});
    ctx.envelope(
        200,
        Json{{"redirect_url", "https://localhost/administrator/vx_autologin.php?vx_token=" + token},
             {"admin_user", admin}},
        nullptr, "OK");
}

}  // namespace tamrel::joomla
