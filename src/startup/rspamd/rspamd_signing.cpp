/*
 * Repairs Rspamd's DKIM and ARC signing setup: the selector named in its configuration, the owner
 * of the key directory and the ARC file as a whole. Both entry points stop when Rspamd's directory
 * is missing and reload an active Rspamd only after a change. Both may write the ARC file:
 * ensureRspamdDKIM replaces selectors in it, ensureRspamdARC replaces its whole text when that
 * differs.
 */
#include "startup/rspamd/rspamd_signing.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>

#include "core/fs/owner_mode.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/paths/rspamd_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "mailsvc/mailsvc_paths.hpp"

namespace tamrel::startup {

namespace {

constexpr const char* rspamdUser = "_rspamd";

// Matched byte for byte, so a selector line with other spacing or quoting is left alone.
constexpr std::string_view defaultSelector = "selector = \"default\"";
constexpr std::string_view mailSelector = "selector = \"mail\"";

bool rspamdConfigured() {
    struct stat st {};
    return ::stat(mailsvc::rspamdDir, &st) == 0;
}

void reloadRspamdIfActive() {
    if (systemd::isActive("rspamd")) (void)systemd::reload("rspamd");
}

// True when the file named the default selector and now names "mail".
bool replaceDefaultSelector(const char* path) {
    auto text = fs::readFile(path);
    if (!text || text->find(defaultSelector) == std::string::npos) return false;
    std::string out;
    std::string_view rest = *text;
    // The view moves past each hit, so replaced text is not searched again and the loop ends. The
    // result grows in a separate string, which keeps the view into the old text valid.
    for (size_t at; (at = rest.find(defaultSelector)) != std::string_view::npos;) {
        out.append(rest.substr(0, at));
        out.append(mailSelector);
        rest.remove_prefix(at + defaultSelector.size());
    }
    out.append(rest);
    return fs::writeFile(path, out, {.mode = 0644, .keepExisting = true}).has_value();
}

// True when the key directory belonged to another user and now belongs to _rspamd. Rspamd
// writes there, so the walk follows no link (a key swapped for a link to /etc/shadow stays a
// link and is not given away).
bool handDkimKeysToRspamd() {
    struct stat st {};
    if (::stat(mailsvc::rspamdDkimDir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const passwd* user = ::getpwnam(rspamdUser);
    if (user == nullptr) return false;
    struct stat own {};
    // The owner of the top directory stands for the whole tree: when it is _rspamd already, the
    // keys below it are not looked at.
    if (::lstat(mailsvc::rspamdDkimDir, &own) == 0 && own.st_uid == user->pw_uid) return false;
    const group* grp = ::getgrnam(rspamdUser);
    // Without a group of that name the user's primary group is taken.
    const fs::Ownership rspamd{.uid = user->pw_uid, .gid = grp ? grp->gr_gid : user->pw_gid};
    const std::string anchor = fs::trustedAncestor(mailsvc::rspamdDkimDir);
    return fs::chownTreeBeneath(anchor, mailsvc::rspamdDkimDir, rspamd).has_value();
}

}  // namespace

void ensureRspamdDKIM() {
    if (!rspamdConfigured()) return;
    bool changed = false;
    // The |= calls the function for both files; a short-circuiting || would skip the second file
    // once the first had changed.
    for (const char* path : {rspamd::dkimSigningConf(), rspamd::arcConf()})
        changed |= replaceDefaultSelector(path);
    changed |= handDkimKeysToRspamd();
    if (!changed) return;
    reloadRspamdIfActive();
    logInfo("ensureRspamdDKIM: fixed DKIM signing (selector=mail + key ownership)");
}

void ensureRspamdARC() {
    if (!rspamdConfigured()) return;
    // A missing or unreadable file reads as empty and is compared as such.
    if (fs::readFile(rspamd::arcConf()).value_or("") == rspamdArcConfText) return;
    if (auto written = fs::writeFile(rspamd::arcConf(), rspamdArcConfText,
                                     {.mode = 0644, .keepExisting = true});
        !written) {
        logWarn("ensureRspamdARC: write failed", {{"error", written.error()}});
        return;
    }
    reloadRspamdIfActive();
    logInfo("ensureRspamdARC: applied canonical ARC-sealing config");
}

}  // namespace tamrel::startup
