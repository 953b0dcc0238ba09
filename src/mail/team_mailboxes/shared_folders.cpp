/*
 * Shares mail folders between mailboxes by means of Dovecot ACLs, driven through doveadm. A grant
 * first makes sure that the dictionary directory and the configuration snippet are in place, then
 * creates the folder, sets the member's rights and refreshes the sharing map. Revoking and
 * deleting work on an existing share and skip that set-up. Requests are validated before any
 * command runs, and each failure becomes an answer with a status, an error text and a message for
 * the user.
 */
#include "mail/team_mailboxes/shared_folders.hpp"

#include <re2/re2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/dovecot/dovecot_version.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/quoted.hpp"
#include "core/txn/refusal_answer.hpp"
#include "core/txn/service_change.hpp"
#include "mail/mail_address.hpp"
#include "mail/mail_paths.hpp"
#include "mail/vmail_tree.hpp"

namespace tamrel::mail {

namespace {

// Must stay the parent directory of the dictionary path in sharedMailboxSnippet, or Dovecot has
// nowhere to create the file.
constexpr const char* sharedDictDir = "/var/vmail/db";

// A doveadm or doveconf run bound to the request, output and errors together.
exec::CheckedRun runSharedCommand(std::vector<std::string> argv, std::stop_token stop) {
    return exec::runChecked(std::move(argv),
                            {.capture = exec::Capture::combined, .stop = std::move(stop)});
}

// What a failed command said; its failure when it said nothing (it could not start, say).
std::string sharedCommandError(const exec::CheckedRun& run) {
    return run.said().empty() ? run.failure->text() : std::string(run.said());
}

// IMAP treats the name INBOX without regard to case, so "inbox" has to get the same special
// handling.
bool isInboxFolder(std::string_view folder) {
    return text::equalsIgnoreCase(folder, "INBOX");
}

Json ownerFolderMember(const sharedFolderRequest& req) {
    return Json{{"owner", req.Owner}, {"folder", req.Folder}, {"member", req.Member}};
}

}  // namespace

// Compared as a whole with the file on disk, so any edit here, even to a comment, causes a rewrite
// and a restart at the next grant. The namespace opens the owner's Maildir under shared/ and keeps
// each member's private index in that member's own home. The map tells Dovecot which owners share
// something with a member; its name acl_sharing_map is used again when access is revoked.
const std::string_view sharedMailboxSnippet =
    "# tamrel Sitedesk — Team-Postfächer (Dovecot ACL shared mailboxes)\n"
    "mail_plugins {\n"
    "  acl = yes\n"
    "}\n"
    "protocol imap {\n"
    "  mail_plugins {\n"
    "    imap_acl = yes\n"
    "  }\n"
    "}\n"
    "\n"
    "acl_driver = vfile\n"
    "mailbox_list_storage_escape_char = ^\n"
    "\n"
    "namespace shared {\n"
    "  type = shared\n"
    "  separator = /\n"
    "  prefix = shared/$user/\n"
    "  mail_path = %{owner_home}/Maildir\n"
    "  mail_index_private_path = ~/Maildir/shared/%{owner_user}\n"
    "  subscriptions = no\n"
    "  list = children\n"
    "}\n"
    "\n"
    "acl_sharing_map {\n"
    "  dict file {\n"
    "    path = /var/vmail/db/shared-mailboxes.db\n"
    "  }\n"
    "}\n";

// The values become doveadm arguments, so a leading hyphen is refused: it could be read as an
// option. The pattern also leaves out "/", the separator of the shared namespace. "Team-1" passes,
// while "a/b", "-Team" and an empty name fail.
bool sharedFolderRequest::validOwnerFolder() const {
    static const RE2 folderPattern(R"(^[A-Za-z0-9 _\-]{1,64}$)");
    return isValidEmail(Owner) && RE2::FullMatch(Folder, folderPattern) && !Folder.starts_with('-');
}

Result<std::vector<std::string>> sharedMailboxRights(std::string_view tier) {
    if (tier == "full") {
        // Create, delete and admin are left out, so even a full member cannot add subfolders,
        // remove the folder or change its ACL.
        return std::vector<std::string>{"lookup",        "read",   "write", "write-seen",
                                        "write-deleted", "insert", "post",  "expunge"};
    }
    if (tier == "read") return std::vector<std::string>{"lookup", "read"};
    // An unknown tier is an error, with no default, so a mistyped value cannot grant anything.
    return failf("unknown rights tier {}", text::quoted(tier));
}

Result<void> ensureSharedMailboxSupport(std::stop_token stop) {
    const dovecot::Version version = dovecot::detectVersion();
    // The snippet is written in 2.4 syntax, which an older Dovecot would reject, so nothing is
    // touched before this test.
    if (!dovecot::uses24Syntax(version)) {
        return failf("Team-Postfächer erfordern Dovecot 2.4 (erkannt: {}.{})", version.major,
                     version.minor);
    }
    struct stat st {};
    if (::stat(sharedDictDir, &st) != 0) {
        // mkdir creates one level at a time, so the parent comes first. EEXIST counts as success,
        // since another process may create the directory between stat and mkdir.
        if (::stat(vmailDir, &st) != 0 && ::mkdir(vmailDir, 0750) != 0 && errno != EEXIST) {
            return failf("mkdir {}: {}", sharedDictDir, std::strerror(errno));
        }
        if (::mkdir(sharedDictDir, 0750) != 0 && errno != EEXIST) {
            return failf("mkdir {}: {}", sharedDictDir, std::strerror(errno));
        }
    }
    // vmail can write /var/vmail: the directory is given away through a handle, never a link.
    if (auto vmail = vmailOwnership()) {
        (void)fs::setOwnerModeBeneath(vmailDir, sharedDictDir, *vmail, std::nullopt);
    }
    // One grant at a time reads, writes, checks and restarts; no Dovecot transaction runs under it.
    // The snippet as it was before (or none) comes back after a refusal, so a working one is
    // never lost; a failed restart keeps the accepted snippet.
    const dovecot::Change plan{.takeUp = {.by = TakeUp::restart, .keepOnFailure = true},
                               .stop = stop};
    auto applied = dovecot::applyChange(plan, []() -> Result<ChangeMade> {
        // A missing or unreadable file counts as empty and is written. An identical one ends the
        // change here, which spares the mail clients a Dovecot restart on every further grant.
        if (fs::readFile(dovecot::sharedFoldersConf()).value_or("") == sharedMailboxSnippet) {
            return ChangeMade::nothing;
        }
        if (auto written = fs::writeFile(dovecot::sharedFoldersConf(), sharedMailboxSnippet,
                                         {.mode = 0644, .keepExisting = true});
            !written) {
            return wrap(fmt::format("write {}", dovecot::sharedFoldersConf()), written.error());
        }
        return ChangeMade::written;
    });
    if (!applied) {
        return errorFor(applied.error(),
                        {.check = {.context = "dovecot config invalid, shared-mailbox snippet "
                                              "rolled back",
                                   .text = RefusalText::said}});
    }
    // Reported as an error although the configuration was accepted, so the grant stops before it
    // runs any doveadm command.
    if (const auto& restart = applied->failedTakeUp) {
        return failf("restart dovecot: {}: {}", restart->failure->text(), restart->said());
    }
    return {};
}

// The order matters: the ACL commands need the plugin and the map that the snippet sets up, and
// the rights can be set only on a folder that exists. A failing step ends the grant and leaves the
// earlier ones in place.
MailboxAnswer grantSharedMailboxAccess(const sharedFolderRequest& req, std::stop_token stop) {
    if (!req.validOwnerFolder() || !isValidEmail(req.Member)) {
        return failure(400, "invalid request", "Ungültige Anfrage");
    }
    auto rights = sharedMailboxRights(req.Rights);
    if (!rights) return failure(400, rights.error().text(), "Ungültige Rechtestufe");
    if (auto support = ensureSharedMailboxSupport(stop); !support) {
        return failure(500, support.error().text(), "Shared-Mailbox-Einrichtung fehlgeschlagen");
    }
    // INBOX belongs to every mailbox and is not created by hand.
    if (!isInboxFolder(req.Folder)) {
        auto created =
            runSharedCommand({"doveadm", "mailbox", "create", "-u", req.Owner, req.Folder}, stop);
        if (!created.ok()) {
            return failure(500, sharedCommandError(created), "Ordner konnte nicht angelegt werden");
        }
    }
    std::vector<std::string> argv = {"doveadm",           "acl", "set", "-u", req.Owner, req.Folder,
                                     "user=" + req.Member};
    // The rights follow the user identifier as separate arguments. The fixed part has 7 elements,
    // so tier "read" gives 9 and "full" gives 15.
    argv.insert(argv.end(), rights->begin(), rights->end());
    if (auto set = runSharedCommand(std::move(argv), stop); !set.ok()) {
        return failure(500, sharedCommandError(set), "ACL konnte nicht gesetzt werden");
    }
    // Recalculation brings the sharing map in line with the owner's ACLs. The rights are already
    // set by now, so a failure is logged and the grant still succeeds.
    if (auto recalc = runSharedCommand({"doveadm", "acl", "recalc", "-u", req.Owner}, stop);
        !recalc.ok()) {
        logWarn(
            "shared mailbox: acl recalc failed — folder works via direct access but won't appear "
            "in LIST (non-fatal)",
            {{"owner", req.Owner}, {"error", *recalc.failure}, {"output", recalc.said()}});
    }
    logInfo("shared mailbox access granted", {{"owner", req.Owner},
                                              {"folder", req.Folder},
                                              {"member", req.Member},
                                              {"rights", req.Rights}});
    return {.status = 200, .data = ownerFolderMember(req), .message = "OK"};
}

// Rights is not looked at, so a request to revoke may leave it empty or carry any value.
MailboxAnswer revokeSharedMailboxAccess(const sharedFolderRequest& req, std::stop_token stop) {
    if (!req.validOwnerFolder() || !isValidEmail(req.Member)) {
        return failure(400, "invalid request", "Ungültige Anfrage");
    }
    // Deleting the ACL entry is what ends the access, so only a failure here fails the request;
    // the map is tidied up afterwards.
    if (auto removed = runSharedCommand(
            {"doveadm", "acl", "delete", "-u", req.Owner, req.Folder, "user=" + req.Member}, stop);
        !removed.ok()) {
        return failure(500, sharedCommandError(removed), "ACL konnte nicht entfernt werden");
    }
    // Dovecot's map keys name the member first and the owner second: for member m and owner o the
    // key is shared/shared-boxes/user/m/o. In the reverse order it would address a share in the
    // other direction.
    const std::string key = "shared/shared-boxes/user/" + req.Member + "/" + req.Owner;
    if (auto unset = runSharedCommand(
            {"doveadm", "dict", "unset", "-u", req.Owner, "acl_sharing_map", key}, stop);
        !unset.ok()) {
        logWarn(
            "shared mailbox: acl_sharing_map cleanup failed (non-fatal, access is already "
            "revoked)",
            {{"owner", req.Owner},
             {"member", req.Member},
             {"error", *unset.failure},
             {"output", unset.said()}});
    }
    logInfo("shared mailbox access revoked",
            {{"owner", req.Owner}, {"folder", req.Folder}, {"member", req.Member}});
    return {.status = 200, .data = ownerFolderMember(req), .message = "OK"};
}

// Works on the folder as a whole, so neither Member nor Rights is checked, and the answer names
// only the owner and the folder.
MailboxAnswer deleteSharedFolder(const sharedFolderRequest& req, std::stop_token stop) {
    if (!req.validOwnerFolder()) return failure(400, "invalid request", "Ungültige Anfrage");
    // Checked separately because "INBOX" is a valid folder name for granting and revoking, and so
    // passes validOwnerFolder.
    if (isInboxFolder(req.Folder)) {
        return failure(400, "refusing to delete INBOX",
                       "INBOX kann nicht gelöscht werden — Mitglieder einzeln entfernen");
    }
    if (auto deleted =
            runSharedCommand({"doveadm", "mailbox", "delete", "-u", req.Owner, req.Folder}, stop);
        !deleted.ok()) {
        return failure(500, sharedCommandError(deleted), "Ordner konnte nicht gelöscht werden");
    }
    logInfo("shared mailbox folder deleted", {{"owner", req.Owner}, {"folder", req.Folder}});
    return {
        .status = 200, .data = Json{{"owner", req.Owner}, {"folder", req.Folder}}, .message = "OK"};
}

}  // namespace tamrel::mail
