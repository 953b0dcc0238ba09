/*
 * Turns a host into a mail gateway by writing Postfix, Dovecot and Rspamd configuration and then
 * making the services read it. configureMailGateway drives the run: main.cf settings, lookup
 * tables, the submission service, Dovecot drop-ins and Rspamd files come first, the reloads after
 * them. Three locks guard what other code may change at the same time: the Postfix and Dovecot
 * change locks, and the process's mutexes for mail files and mail settings. Each helper takes its
 * own lock and drops it on return, so no helper is called with another's lock held. Most write
 * results are dropped, so one failed step does not stop the next.
 */
#include "mailsvc/gateway/mail_gateway.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/dovecot/dovecot_change.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/storage_paths.hpp"
#include "mail/submission_overrides.hpp"
#include "mailsvc/gateway/gateway_texts.hpp"
#include "mailsvc/gateway/local_resolver.hpp"
#include "mailsvc/gateway/rspamd_controller.hpp"
#include "mailsvc/mail_settings_lock.hpp"
#include "mailsvc/mailsvc_paths.hpp"
#include "mailsvc/rbl/rbl_file.hpp"
#include "mailsvc/restricted_lists/restricted_list_rule.hpp"

namespace tamrel::mailsvc {

namespace {

constexpr fs::WriteOptions ownedFile{.mode = 0644};

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone,
// and the callers then leave it alone. Any lstat failure reads as absent.
bool gatewayPathExists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

// Each pair becomes one argument: ("inet_protocols", "all") is passed as "inet_protocols=all".
// With one run, a failure is logged once for the whole set.
void applyPostfixSettings(const std::vector<std::pair<std::string, std::string>>& settings) {
    // One postconf for all of them: every program run costs a start-up of its own.
    std::vector<std::string> argv{"postconf", "-e"};
    // Only the key names, separated by spaces, go into the warning; the values stay out of it.
    std::string keys;
    for (const auto& [key, value] : settings) {
        argv.push_back(key + "=" + value);
        keys.append(keys.empty() ? "" : " ").append(key);
    }
    // Held until the function returns, so it covers the whole postconf run.
    auto lock = postfix::lockChanges();
    auto set = exec::runChecked(std::move(argv));
    if (!set.ok()) logWarn("postconf failed", {{"keys", keys}, {"error", set.error()}});
}

// Missing tables are created under mailFileLock, so the header never replaces lines a mail route
// writes at the same moment; an existing table is never touched.
void createMissingTables() {
    // One lock spans the four tables, including the test, the write and the postmap run of each.
    std::lock_guard lock(mail::mailFileLock);
    for (const char* table : {mail::virtualDomainsFile, mail::virtualMailboxUsersFile,
                              mail::virtualAliasesFile, mail::transportMapsFile}) {
        if (gatewayPathExists(table)) continue;
        // A table that could not be written is not compiled, and the loop moves on to the next.
        // For one that was, postmap builds the indexed file that the "hash:" settings make Postfix
        // look up.
        if (!fs::writeFile(table, managedTableHeader, ownedFile)) continue;
        (void)mail::runPostmap(table);
    }
}

void writeGatewayDropIns() {
    auto lock = dovecot::lockChanges();
    for (const char* legacy : legacyGatewayDropIns) ::unlink(legacy);
    (void)fs::writeFile(gatewayLmtpConf, gatewayLmtpText(), ownedFile);
    // Must be read before the write below replaces the file, because gatewayAuthText takes the
    // line to keep from the old text.
    const std::string oldAuth = fs::readFile(gatewayAuthConf).value_or("");
    (void)fs::writeFile(gatewayAuthConf, gatewayAuthText(oldAuth), ownedFile);
}

void createProxyPassdb() {
    (void)fs::makeDirs(dovecotDir, 0755);
    // The same mutex as for the lookup tables, held across the test and the first write so that no
    // other holder can create the map in between.
    std::lock_guard lock(mail::mailFileLock);
    if (gatewayPathExists(mail::dovecotProxyMapFile)) return;
    (void)fs::writeFile(mail::dovecotProxyMapFile, proxyPassdbHeader, ownedFile);
}

// A file that cannot be written is passed over; the ones after it are still tried.
void writeRspamdLocalFiles(const std::vector<RspamdLocalFile>& files) {
    for (const RspamdLocalFile& file : files) {
        (void)fs::writeFile(std::string(rspamdLocalDir) + "/" + std::string(file.name), file.text,
                            ownedFile);
    }
}

// The catalogue as the first RBL file lists it: the lists switched on first.
std::vector<rblEntry> gatewayDefaultRBLs() {
    std::vector<rblEntry> lists;
    for (std::string_view id : {"spamhaus_zen", "spamcop", "nixspam", "barracuda", "sorbs",
                                "uceprotect1", "spamrats", "abuseat"}) {
        // The outer loop fixes the order and the inner one fetches the entry. An id missing from
        // defaultRBLs() adds nothing, and a catalogue entry whose id is not named above is left
        // out.
        for (const rblEntry& entry : defaultRBLs()) {
            if (entry.ID == id) lists.push_back(entry);
        }
    }
    return lists;
}

// rbl.conf is the RBL route's choice once it exists; taking the route's lock keeps the test and
// the first write from landing between the route's own.
void createDefaultRBLFile() {
    std::lock_guard lock(mailSettingsLock);
    if (gatewayPathExists(rblConf)) return;
    (void)fs::writeFile(rblConf, renderRBLFile(gatewayDefaultRBLs()), ownedFile);
}

void writeRspamdModuleSettings() {
    (void)fs::makeDirs(rspamdDkimDir, 0750);
    (void)fs::makeDirs(rspamdLocalDir, 0755);
    (void)fs::makeDirs(rspamdSettingsDir, 0755);
    writeRspamdLocalFiles(rspamdFilesBeforeSettings());
    // The result is not needed here, since configureMailGateway reloads or restarts Rspamd whether
    // or not this text changed.
    writeRspamdSettings();
    writeRspamdLocalFiles(rspamdFilesAfterSettings());
    createDefaultRBLFile();
    writeRspamdLocalFiles(rspamdFilesAfterRBL());
}

// The service name has to start the trimmed line: "submission inet n - y - - smtpd" counts, while
// "#submission inet ..." and an option line such as "-o syslog_name=postfix/submission" do not.
bool hasActiveSubmission(std::string_view masterCf) {
    for (std::string_view line : text::splitOn(masterCf, '\n')) {
        line = text::trimSpace(line);
        if (!line.starts_with('#') && line.starts_with("submission") &&
            line.find("inet") != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Lets the caller act on the outcome after the Postfix lock is released, which the repair of a
// present service depends on.
enum class SubmissionState { unreadable, present, appended, notAppended };

SubmissionState appendSubmissionService() {
    auto lock = postfix::lockChanges();
    auto text = fs::readFile(mail::postfixMasterCf);
    if (!text) return SubmissionState::unreadable;
    if (hasActiveSubmission(*text)) return SubmissionState::present;
    // The whole file is written again as the old text plus the block. The block's leading empty
    // line keeps it apart from the last existing entry.
    if (auto written =
            fs::writeFile(mail::postfixMasterCf, *text + std::string(legacySubmissionBlock()),
                          {.mode = 0644, .keepExisting = true});
        !written) {
        logWarn("enablePostfixSubmission: open master.cf failed", {{"error", written.error()}});
        return SubmissionState::notAppended;
    }
    return SubmissionState::appended;
}

}  // namespace

// Changes nothing itself: the pairs take effect only when applyPostfixSettings hands them to
// postconf.
std::vector<std::pair<std::string, std::string>> gatewayPostfixSettings(
    std::string_view mailHostname) {
    std::vector<std::pair<std::string, std::string>> settings{
        {"inet_protocols", "all"},
        {"virtual_mailbox_domains", std::string("hash:") + mail::virtualDomainsFile},
        {"virtual_mailbox_maps", std::string("hash:") + mail::virtualMailboxUsersFile},
        {"virtual_alias_maps", std::string("hash:") + mail::virtualAliasesFile},
        {"virtual_transport", "lmtp:unix:private/dovecot-lmtp"},
        {"transport_maps", std::string("hash:") + mail::transportMapsFile},
        {"smtpd_tls_security_level", "may"},
        {"smtp_tls_security_level", "may"},
        {"smtpd_sasl_auth_enable", "yes"},
        {"smtpd_sasl_type", "dovecot"},
        {"smtpd_sasl_path", "private/auth"},
        {"milter_protocol", "6"},
        {"milter_default_action", "accept"},
        {"smtpd_milters", "inet:localhost:11332"},
        {"non_smtpd_milters", "inet:localhost:11332"},
        {"smtpd_recipient_restrictions",
         "permit_sasl_authenticated,permit_mynetworks,reject_unauth_destination"},
        {"message_size_limit", "104857600"},
    };
    // An empty name is a valid request to leave the host-name keys alone, so it returns without
    // the warnings that an unusable name gets.
    if (mailHostname.empty()) return settings;
    // The text after the first dot becomes mydomain: in "mail.example.com" dot is 4, and substr(5)
    // gives "example.com". A name without a dot, or one like "mail." where dot + 1 equals the size
    // of 5, has no domain part, and then none of the three host-name keys is set.
    const size_t dot = mailHostname.find('.');
    if (!patterns::matches(patterns::hostnamePattern(), mailHostname)) {
        logWarn("invalid mail hostname, skipping postfix hostname configuration",
                {{"hostname", mailHostname}});
    } else if (dot == std::string_view::npos || dot + 1 == mailHostname.size()) {
        logWarn("mail hostname has no valid domain part, skipping postfix hostname configuration",
                {{"hostname", mailHostname}});
    } else {
        settings.emplace_back("myhostname", mailHostname);
        settings.emplace_back("mydomain", mailHostname.substr(dot + 1));
        settings.emplace_back("smtp_helo_name", mailHostname);
    }
    return settings;
}

void enablePostfixSubmission() {
    // The lock taken inside appendSubmissionService is already released when its result is
    // examined here.
    switch (appendSubmissionService()) {
        case SubmissionState::present:
            // Outside the Postfix lock: the repair takes it itself.
            mail::ensurePostfixSubmissionOverrides();
            return;
        case SubmissionState::appended:
            logInfo("enablePostfixSubmission: enabled submission (port 587) in master.cf");
            return;
        case SubmissionState::unreadable:
        case SubmissionState::notAppended:
            return;
    }
}

bool writeRspamdSettings() {
    (void)fs::makeDirs(rspamdLocalDir, 0755);
    // A failed write and an unchanged file both come back as false, so true means that new text is
    // on disk.
    return fs::writeIfChanged(rspamdSettingsConf, rspamdSettingsText(), ownedFile).value_or(false);
}

void configureMailGateway(const std::string& mailHostname) {
    logInfo("configuring mail gateway", {{"mail_hostname", mailHostname}});
    applyPostfixSettings(gatewayPostfixSettings(mailHostname));
    // Runs before Postfix is reloaded, because the settings just applied name these tables.
    createMissingTables();
    enablePostfixSubmission();
    writeGatewayDropIns();
    createProxyPassdb();
    writeRspamdModuleSettings();
    // Rspamd opens a changed controller listener only when it starts again.
    const bool controllerChanged = closeRspamdController();
    configureLocalResolver();
    // Comes after the Postfix and Dovecot files are written, so that one reload picks up all of
    // their changes. A failed reload of one service does not keep the other from being reloaded.
    for (const char* service : {"postfix", "dovecot"}) (void)systemd::reload(service);
    if (controllerChanged) {
        (void)systemd::restart("rspamd");
    } else {
        (void)systemd::reload("rspamd");
    }
    ensureRspamdRestrictedListsRule();
    logInfo("mail gateway configured");
}

}  // namespace tamrel::mailsvc
