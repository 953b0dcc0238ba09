/*
 * Prepares the account, directory and Sieve script that mail storage rests on. The account has to
 * exist before vmailOwnership can find its ids, and the base directory has to stand before the
 * Sieve directory can be opened beneath it. The ids travel as an optional: without them the later
 * steps still do what needs no owner. The steps that change something return nothing and only log,
 * so a caller cannot tell from a result that one of them failed.
 */
#include "mail/vmail_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/group_id.hpp"
#include "core/host/linux_user.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "mail/mail_paths.hpp"
#include "mail/storage_paths.hpp"
#include "mail/storage_texts.hpp"

namespace tamrel::mail {

namespace {

// The bare name is for the *at calls, which resolve it against the open base descriptor.
constexpr const char* sieveDirName = "sieve";

void warnOn(const Result<void>& done, std::string_view what) {
    if (!done) logWarn(what, {{"error", done.error()}});
}

// The Sieve directory as a real directory below /var/vmail: made when missing; a link or any
// other entry at its name is removed first, never followed. True when it stands.
bool ensureSieveDir(std::optional<fs::Ownership> vmail) {
    // The descriptor pins the base, so the check, the removal and the creation below act on one
    // directory even if the path changes meanwhile.
    fs::UniqueFd base(::open(vmailDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base) {
        logWarn("mail storage: cannot open the mailbox base",
                {{"error", fs::sysError("open", vmailDir, errno)}});
        return false;
    }
    struct stat st {};
    // Without following links, a link to a directory is seen as a link, fails S_ISDIR and is
    // replaced.
    if (::fstatat(base.get(), sieveDirName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        logWarn("mail storage: replacing what stands at the sieve directory", {{"path", sieveDir}});
        // With flags 0 this removes a link itself or a file, but not a directory.
        if (::unlinkat(base.get(), sieveDirName, 0) != 0) {
            logWarn("mail storage: cannot remove it",
                    {{"error", fs::sysError("remove", sieveDir, errno)}});
            return false;
        }
    }
    if (::mkdirat(base.get(), sieveDirName, 0755) != 0 && errno != EEXIST) {
        logWarn("mail storage: cannot make the sieve directory",
                {{"error", fs::sysError("mkdir", sieveDir, errno)}});
        return false;
    }
    // The umask must not narrow the mode of the new directory.
    warnOn(fs::setOwnerModeBeneath(vmailDir, sieveDir, vmail, 0755),
           "mail storage: cannot set up the sieve directory");
    // A failed owner or mode change is logged but still counts as success, because the directory
    // is there.
    return true;
}

void compileSpamToJunkScript() {
    if (!exec::lookPath("sievec")) return;
    auto compiled =
        exec::runChecked({"runuser", "-u", vmailUser, "--", "sievec", spamToJunkScript},
                         {.env = exec::customerEnvironment(), .capture = exec::Capture::combined});
    if (!compiled.ok()) {
        logWarn("sievec compilation failed",
                {{"error", compiled.failure->text()}, {"output", compiled.said()}});
    }
}

}  // namespace

void ensureVmailAccount() {
    if (host::linuxUserExists(vmailUser)) return;
    logInfo("creating vmail user");
    auto made = exec::runChecked(
        {"useradd", "-r", "-s", "/usr/sbin/nologin", "-d", vmailDir, "-m", vmailUser});
    if (!made.ok()) logWarn("mail storage: useradd vmail failed", {{"error", made.error()}});
}

std::optional<fs::Ownership> vmailOwnership() {
    auto account = host::lookupUserAccount(vmailUser);
    auto group = host::groupId(vmailUser);
    // User and group are looked up separately, so an account without a group of the same name
    // yields nothing.
    if (!account || !group) return std::nullopt;
    return fs::Ownership{.uid = account->uid, .gid = *group};
}

void prepareVmailDir(std::optional<fs::Ownership> vmail) {
    // The umask can narrow the mode given to mkdir, so a new directory gets 0750 set again; one
    // that already exists, such as a home made by useradd, keeps its mode.
    if (::mkdir(vmailDir, 0750) == 0) {
        warnOn(fs::setOwnerModeBeneath(vmailDir, vmailDir, std::nullopt, 0750),
               "mail storage: chmod /var/vmail failed");
    } else if (errno != EEXIST) {
        logWarn("mail storage: mkdir /var/vmail failed",
                {{"error", fs::sysError("mkdir", vmailDir, errno)}});
        return;
    }
    if (!vmail) {
        logWarn("mail storage: no vmail user or group to own /var/vmail");
        return;
    }
    warnOn(fs::setOwnerModeBeneath(vmailDir, vmailDir, vmail, std::nullopt),
           "mail storage: chown /var/vmail failed");
}

void installSpamToJunkScript(std::optional<fs::Ownership> vmail) {
    if (!ensureSieveDir(vmail)) return;
    fs::WriteOptions options{.mode = 0644};
    if (vmail) {
        options.owner = vmail->uid;
        options.group = vmail->gid;
    }
    warnOn(fs::writeFile(spamToJunkScript, spamToJunkSieveText(), options),
           "mail storage: writing the sieve script failed");
    if (vmail) {
        // This follows the write so that the new script is included, and precedes the compilation
        // because sievec, running as vmail, has to write into this directory.
        warnOn(fs::chownTreeBeneath(vmailDir, sieveDir, *vmail),
               "mail storage: chown of the sieve directory failed");
    }
    compileSpamToJunkScript();
}

}  // namespace tamrel::mail
