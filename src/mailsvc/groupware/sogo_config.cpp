/*
 * Brings SOGo from installed to running on a managed configuration. The database password is the
 * thread through all of it: it is read from its file or made, given to the PostgreSQL role, and
 * written into each table URL of sogo.conf. The new file is then applied as one service change,
 * with a validation before the restart and a health probe after it, so that a refused step can put
 * the old directory back. configureSOGo runs the steps in the order they depend on each other, and
 * each can be repeated on a configured server.
 */
#include "mailsvc/groupware/sogo_config.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/group_id.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/service_change.hpp"
#include "databases/postgres.hpp"
#include "mail/groupware_users.hpp"
#include "mailsvc/groupware/sogo_install.hpp"
#include "mailsvc/groupware/sogo_paths.hpp"

namespace tamrel::mailsvc::groupware {

namespace {

// The same name is written out as user and database in sogoConfigContent and in the GRANT of
// ensureSOGoDatabase; a change here has to be made there too.
constexpr std::string_view sogoRole = "sogo";

// One line of a sogo.conf group: a setting (key and value) or, with an empty key, a comment.
struct SOGoConfLine {
    std::string_view key;
    std::string value;
};

// The lines of one group, indented by `indent`, the "=" signs of its settings aligned.
void appendSOGoConfGroup(std::string& out, const std::vector<SOGoConfLine>& lines,
                         std::string_view indent) {
    // Comment lines have an empty key and so do not widen the column.
    size_t width = 0;
    for (const SOGoConfLine& line : lines) width = std::max(width, line.key.size());
    for (const SOGoConfLine& line : lines) {
        if (line.key.empty()) {
            out += fmt::format("{}/* {} */\n", indent, line.value);
        } else {
            // The width is the nested argument after the key: in the user source group the longest
            // key is "userPasswordAlgorithm" with 21 characters, so "type" gets 17 spaces before
            // its "=".
            out += fmt::format("{}{:<{}} = {};\n", indent, line.key, width, line.value);
        }
    }
}

// Adds the quotes and escapes nothing, so value must not contain a double quote or a backslash.
std::string quotedConfValue(std::string_view value) {
    return fmt::format("\"{}\"", value);
}

// Pauses between two tries and tells whether to go on: true after the full pause, false once a
// stop is requested. Nothing notifies wake, so only the time or the token ends the wait.
bool waitSOGoRetry(std::stop_token stop, std::chrono::milliseconds pause) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // With a predicate that is constantly false, wait_for returns false on a timeout and on a stop
    // alike; stop_requested is what tells them apart.
    return !wake.wait_for(lock, stop, pause, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

// Builds the whole file from fixed text, the password being the only variable part. It goes into
// the URLs unescaped, which suits the hex digits that ensureSOGoDBPassword generates.
std::string sogoConfigContent(std::string_view password) {
    const std::string db = fmt::format("postgresql://sogo:{}@127.0.0.1:5432/sogo", password);
    // Appends a table name to the database URL: "sogo_acl" gives the quoted URL ending in
    // "/sogo/sogo_acl".
    auto table = [&](std::string_view name) {
        return quotedConfValue(fmt::format("{}/{}", db, name));
    };
    std::string out =
        "{\n  /* tamrel Sitedesk — SOGo v5 (MANAGED; hand edits are overwritten). */\n\n";
    appendSOGoConfGroup(out,
                        {{"SOGoProfileURL", table("sogo_user_profile")},
                         {"OCSFolderInfoURL", table("sogo_folder_info")},
                         {"OCSSessionsFolderURL", table("sogo_sessions_folder")},
                         {"OCSEMailAlarmsFolderURL", table("sogo_alarms_folder")},
                         {"OCSStoreURL", table("sogo_store")},
                         {"OCSAclURL", table("sogo_acl")},
                         {"OCSCacheFolderURL", table("sogo_cache_folder")}},
                        "  ");
    out += "\n";
    appendSOGoConfGroup(
        out,
        {{"",
          "IMAP: STARTTLS to the local Dovecot on the loopback address. The Dovecot "
          "certificate names the mail host, so a verified connection to localhost would fail "
          "and load no mailbox: certificate checks are skipped for localhost only, every "
          "other host is still verified."},
         {"SOGoIMAPServer",
          quotedConfValue("imaps://localhost:143/?tls=YES&tlsVerifyMode=allowInsecureLocalhost")},
         {"",
          "SMTP: relayed through the local Postfix on port 25 of the loopback address, where "
          "127.0.0.1 is a trusted network with opportunistic TLS and no authentication. The "
          "submission port 587 demands STARTTLS and SASL first and would reject SOGo. Mail is "
          "still DKIM-signed: Rspamd signs local submissions by default."},
         {"SOGoSMTPServer", quotedConfValue("smtp://127.0.0.1:25")},
         {"SOGoMailingMechanism", "smtp"},
         {"SOGoMemcachedHost", quotedConfValue("127.0.0.1")}},
        "  ");
    out += "\n";
    appendSOGoConfGroup(
        out,
        {{"",
          "Filters and vacation through ManageSieve on port 4190. SOGoForwardEnabled also "
          "governs the \"Redirect message to\" action of filter rules, so it stays YES for "
          "conditional forwarding."},
         {"SOGoSieveServer", quotedConfValue("sieve://127.0.0.1:4190")},
         {"SOGoSieveScriptsEnabled", "YES"},
         {"SOGoVacationEnabled", "YES"},
         {"SOGoForwardEnabled", "YES"}},
        "  ");
    out += "\n";
    appendSOGoConfGroup(
        out,
        {{"",
          "The internal migrator account (its password only root can read in "
          "/var/lib/tamrel/sogo-super-password) lets the automatic Roundcube cutover write each "
          "mailbox's address book without the user's own password."},
         {"SOGoSuperUsernames", "(\"tamrel-migrator\")"}},
        "  ");
    // SOGoUserSources is an array of dictionaries, which the flat group writer cannot express, so
    // its brackets are written by hand around a deeper indented group. Its viewURL names the
    // sogo_users table that ensureSOGoDatabase creates.
    out += "\n  SOGoUserSources = (\n    {\n";
    appendSOGoConfGroup(out,
                        {{"type", "sql"},
                         {"id", "tamrel"},
                         {"viewURL", table("sogo_users")},
                         {"canAuthenticate", "YES"},
                         {"isAddressBook", "NO"},
                         {"userPasswordAlgorithm", quotedConfValue("sha512-crypt")}},
                        "      ");
    out += "    }\n  );\n\n";
    appendSOGoConfGroup(
        out,
        {{"SOGoLanguage", "English"},
         {"SOGoTimeZone", quotedConfValue("Europe/Berlin")},
         {"WOWorkersCount", "3"},
         {"", "ActiveSync (EAS) is not enabled: no native Outlook support is needed."}},
        "  ");
    out += "}\n";
    return out;
}

Result<std::string> ensureSOGoDBPassword() {
    if (auto kept = fs::readFile(sogoDBPasswordFile())) {
        // The file is written with a trailing newline, which must not become part of the password.
        // A file holding only white space counts as having none.
        std::string_view password = text::trimSpace(*kept);
        if (!password.empty()) return std::string(password);
    }
    // 24 bytes give 48 hex characters.
    std::string password = text::randomHex(24);
    // The password is stored before anyone uses it; if that fails the caller gets an error and the
    // database role is never set to a password that no file holds.
    if (auto written = fs::writeFile(sogoDBPasswordFile(), password + "\n", {.mode = 0600});
        !written) {
        return wrapf(written.error(), "persist SOGo DB password: {}");
    }
    return password;
}

bool pgRoleExists(std::stop_token stop, std::string_view role) {
    auto out = databases::runPGSuperuser(
        stop, "",
        fmt::format("SELECT 1 FROM pg_roles WHERE rolname = {};", mail::sogoSQLLiteral(role)));
    // A query that fails gives false as well, the same as a role that is not there.
    return out && text::trimSpace(*out) == "1";
}

Result<void> ensureSOGoDatabase(std::stop_token stop, std::string_view password) {
    if (pgRoleExists(stop, sogoRole)) {
        // Setting the password again brings an existing role back in line with the password file,
        // which sogo.conf is written from.
        if (auto changed = databases::changePGPassword(stop, sogoRole, password); !changed) {
            return wrapf(changed.error(), "sync SOGo DB password: {}");
        }
    } else if (auto made = databases::provisionPGDatabase(stop, "sogo", sogoRole, password);
               !made) {
        return wrapf(made.error(), "provision SOGo DB: {}");
    }
    // The table is created by the superuser, so the role "sogo" needs the GRANT to use it. Both
    // statements can be repeated without harm to existing rows.
    auto table = databases::runPGSuperuser(
        stop, "sogo",
        "CREATE TABLE IF NOT EXISTS sogo_users (c_uid VARCHAR(255) PRIMARY KEY, c_name "
        "VARCHAR(255) NOT NULL, c_password VARCHAR(255), c_cn VARCHAR(255), mail VARCHAR(255));\n"
        "GRANT ALL ON sogo_users TO \"sogo\";\n");
    if (!table) return wrapf(table.error(), "create SOGo user-source table: {}");
    return {};
}

// Each try is limited to 5 s by curl's -m, so ten silent tries with their pauses of 1.5 s take
// about 65 s at worst. With -f an HTTP status of 400 or above counts as a failure too.
Result<void> probeSOGoHealth(std::stop_token stop) {
    Error last("sogod health probe: not run");
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto run = exec::runChecked(
            {"curl", "-fsS", "-o", "/dev/null", "-m", "5", sogoFrontPageURL()}, {.stop = stop});
        if (run.ok()) return {};
        last = run.error();
        // A stop request ends the tries early, and the caller then sees the error of the last try.
        if (!waitSOGoRetry(stop, std::chrono::milliseconds(1500))) break;
    }
    return std::unexpected(std::move(last));
}

namespace {

// A failure of one step, in the text the caller answers with.
std::expected<void, StepFailure> refusedStep(std::unexpected<Error> failure) {
    Error error = std::move(failure.error());
    // The text has to be taken before error is moved into the StepFailure.
    std::string said = error.text();
    return std::unexpected(StepFailure{std::move(error), std::move(said)});
}

Result<void> writeSOGoConf(std::string_view password) {
    // The file contains the database password: root owns it, the group sogo may only read it, and
    // others get nothing.
    if (auto written = fs::writeFile(sogoConfPath(), sogoConfigContent(password),
                                     {.mode = 0640, .owner = 0, .group = host::groupId("sogo")});
        !written) {
        return wrapf(written.error(), "write sogo.conf: {}");
    }
    return {};
}

// The health probe's place among the reloads: a failure there leaves SOGo stopped.
constexpr size_t healthProbeStep = 2;

}  // namespace

// Describes the change as a plan and lets applyServiceChange carry it out. The plan's lambdas
// capture stop by reference, so the plan must not be kept beyond this call.
Result<void> applySOGoConfig(std::stop_token stop, std::string_view password) {
    const ServiceRules plan{
        .service = "sogo",
        .snapshot = {sogoEtcDir()},
        .checks = {[&]() -> std::expected<void, StepFailure> {
            // Runs as the user sogo, so that the file is read with the daemon's own rights and not
            // with root's.
            auto valid = exec::runChecked({"sudo", "-u", "sogo", "sogo-tool", "dump-defaults"},
                                          {.capture = exec::Capture::combined, .stop = stop});
            if (valid.ok()) return {};
            return refusedStep(
                failf("sogo.conf validation failed (rolled back): {}", valid.said()));
        }},
        .reloads = {regardless([] { (void)systemd::enable("sogo"); }),
                    []() -> std::expected<void, StepFailure> {
                        auto restarted = systemd::restart("sogo");
                        if (restarted.ok()) return {};
                        // When systemctl could not be started it has no output to quote, so the
                        // failure's own text is used instead.
                        return refusedStep(failf(
                            "sogod restart failed (rolled back): {}",
                            restarted.started ? restarted.said() : restarted.failure->text()));
                    },
                    [&]() -> std::expected<void, StepFailure> {
                        // Entry 2 of the reloads, after enable (0) and restart (1).
                        // healthProbeStep must follow if a step is inserted or moved.
                        if (auto healthy = probeSOGoHealth(stop); !healthy) {
                            return refusedStep(wrapf(
                                healthy.error(), "sogod health probe failed (rolled back): {}"));
                        }
                        return {};
                    }},
        // SOGo answered nothing on the configuration it was restarted with: it is left stopped.
        .afterPutBack =
            [](const ServiceRefusal& refusal) {
                // Both conditions are needed, since which only counts within its kind of step. A
                // refused validation or a failed restart does not lead to this stop.
                if (refusal.step == ServiceRefusal::Step::reload &&
                    refusal.which == healthProbeStep) {
                    (void)systemd::stop("sogo");
                }
            },
    };
    // The write is handed over as a callable instead of being done beforehand, so that the
    // snapshot can hold the old directory.
    auto applied = applyServiceChange(plan, writing([&] { return writeSOGoConf(password); }));
    if (!applied) return changeResult(std::move(applied));
    logInfo("groupware: SOGo configured + running", {{"health", sogoFrontPageURL()}});
    return {};
}

Result<void> configureSOGo(std::stop_token stop) {
    // Installation comes first because its package run brings PostgreSQL, which the database step
    // needs, as well as the tool that validates the configuration.
    if (auto installed = ensureSOGo(stop); !installed) return installed;
    auto password = ensureSOGoDBPassword();
    if (!password) return std::unexpected(password.error());
    // The role must accept the password before SOGo is restarted with it in applySOGoConfig.
    if (auto database = ensureSOGoDatabase(stop, *password); !database) return database;
    return applySOGoConfig(stop, *password);
}

}  // namespace tamrel::mailsvc::groupware
