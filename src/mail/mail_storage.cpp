#include "mail/mail_storage.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <span>
#include <string>

#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_version.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/group_id.hpp"
#include "core/log/log.hpp"
#include "mail/dovecot_conf_edits.hpp"
#include "mail/lmtp_username_format.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_quota.hpp"
#include "mail/storage_paths.hpp"
#include "mail/storage_texts.hpp"
#include "mail/vmail_tree.hpp"

namespace tamrel::mail {

namespace {

// A file of the Dovecot package keeps its owner and mode when it is edited; a file the agent
// writes whole gets 0644.
constexpr fs::WriteOptions packageFile{.mode = 0644, .keepExisting = true};
constexpr fs::WriteOptions wholeFile{.mode = 0644};

bool pathExists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

Result<void> writeIfEdited(const char* path, const std::optional<std::string>& edited) {
    if (!edited) return {};
    return fs::writeFile(path, *edited, packageFile);
}

// The new user file is made under mailFileLock, so it cannot overwrite a line a mailbox change
// writes at the same moment.
void ensureDovecotUsersFile() {
    std::lock_guard lock(mailFileLock);
    if (pathExists(dovecotUsersFile)) return;
    fs::WriteOptions options{.mode = 0640, .owner = 0};
    if (auto dovecot = host::groupId("dovecot")) options.group = *dovecot;
    if (auto written = fs::writeFile(dovecotUsersFile, "# Managed by tamrel Sitedesk\n", options);
        !written) {
        logWarn("mail storage: creating the dovecot users file failed",
                {{"error", written.error()}});
    }
}

void removeLegacyFiles(std::span<const char* const> paths) {
    for (const char* path : paths) ::unlink(path);
}

void writeOwnedFiles(dovecot::Version version) {
    const std::pair<const char*, std::string_view> files[] = {
        {authIncludeFile, authIncludeText(version)},
        {lmtpListenerConf, lmtpListenerText()},
        {sieveConf, sieveConfText(version)},
    };
    for (const auto& [path, text] : files) {
        if (auto written = fs::writeFile(path, text, wholeFile); !written) {
            logWarn("mail storage: write failed", {{"error", written.error()}});
        }
    }
}

void configureDovecotMaildir(dovecot::Version version) {
    if (auto text = fs::readFile(dovecotMailConf)) {
        if (auto written = writeIfEdited(dovecotMailConf, withMaildirDriver(*text, version));
            !written) {
            logWarn("mail storage: write failed", {{"error", written.error()}});
        }
    }
    auto text = fs::readFile(dovecotConf);
    if (!text) {
        logWarn("cannot read dovecot.conf", {{"error", text.error()}});
        return;
    }
    std::string missing = missingMailLocationLines(*text, version);
    if (missing.empty()) return;
    if (auto written = fs::writeFile(dovecotConf, *text + missing, packageFile); !written) {
        logWarn("mail storage: write failed", {{"error", written.error()}});
    }
}

void configureDovecotAuth() {
    auto text = fs::readFile(dovecotAuthConf);
    if (!text) {
        logWarn("cannot read 10-auth.conf", {{"error", text.error()}});
        return;
    }
    if (auto written = writeIfEdited(dovecotAuthConf, withTamrelAuthInclude(*text)); !written) {
        logWarn("mail storage: write failed", {{"error", written.error()}});
    }
}

bool writeConfigVersion(dovecot::Version version) {
    auto text = fs::readFile(dovecotConf);
    if (!text) return false;
    auto edited = withConfigVersion(*text, version);
    if (!edited) return false;
    if (auto written = fs::writeFile(dovecotConf, *edited, packageFile); !written) {
        logWarn("ensureDovecotConfigVersion: write failed", {{"error", written.error()}});
        return false;
    }
    logInfo("dovecot: ensured config_version + storage_version for 2.4 compatibility");
    return true;
}

void listenOnBothFamilies() {
    const std::string text = fs::readFile(dovecotConf).value_or("");
    if (auto written = writeIfEdited(dovecotConf, withListenOnBothFamilies(text)); !written) {
        logWarn("mail storage: write failed", {{"error", written.error()}});
    }
}

bool restoreStockDovecotConf() {
    const std::string current = fs::readFile(dovecotConf).value_or("");
    if (!isCrippledDovecotConf(current)) return false;
    auto stock = fs::readFile(stockDovecotConf);
    if (!stock || isCrippledDovecotConf(*stock)) return false;
    if (!current.empty()) (void)fs::writeFile(crippledDovecotConf, current, wholeFile);
    if (auto written = fs::writeFile(dovecotConf, *stock, wholeFile); !written) {
        logWarn("dovecot: could not restore stock dovecot.conf", {{"error", written.error()}});
        return false;
    }
    logInfo(
        "dovecot: restored stock dovecot.conf from .ucf-dist (provisioning-order race left it "
        "crippled)");
    return true;
}

// The quota step reloaded Dovecot with files that are now put back: within the change that put
// them back, Dovecot reloads them, whatever the reload says.
void reloadPutBackFiles() {
    const dovecot::Change reload{
        .takeUp = {.check = false, .by = TakeUp::reload, .keepOnFailure = true}, .lockHeld = true};
    (void)dovecot::applyChange(reload, [] { return Result<ChangeMade>(ChangeMade::written); });
}

struct DovecotOutcome {
    bool applied = false;     // doveconf accepted the result and Dovecot was restarted
    bool quotaTaken = false;  // the quota step kept its file
};

// Steps 5 to 14 of the set-up, as one change of the Dovecot configuration that captures its
// snippets, its main file and the authentication includes.
DovecotOutcome configureDovecotForStorage(dovecot::Version version,
                                          std::optional<fs::Ownership> vmail) {
    DovecotOutcome outcome;
    bool lmtpChanged = false;
    // A refused configuration must not reach the restart, which would take mail down.
    const dovecot::Change plan{
        .takeUp = {.by = TakeUp::restart, .keepOnFailure = true},
        .alsoCapture = {dovecotConf, authIncludeFile, legacyAuthInclude},
        .checkRefusalLog = "configureMailStorage: doveconf -n failed — reverting",
        .afterPutBack =
            [&](const ServiceRefusal&) {
                if (outcome.quotaTaken) reloadPutBackFiles();
            },
    };
    auto applied = dovecot::applyChange(plan, [&]() -> Result<ChangeMade> {
        removeLegacyFiles(legacyStorageFilesFirst);
        writeOwnedFiles(version);
        installSpamToJunkScript(vmail);
        configureDovecotMaildir(version);
        configureDovecotAuth();
        removeLegacyFiles(legacyStorageFilesSecond);
        (void)writeConfigVersion(version);
        listenOnBothFamilies();
        outcome.quotaTaken = configureDovecotQuota(version, true);
        lmtpChanged = writeLMTPUsernameFormat();
        return ChangeMade::written;
    });
    if (!applied) return {};
    if (const auto& restart = applied->failedTakeUp) {
        logError("dovecot restart failed",
                 {{"error", restart->failure->text()}, {"output", restart->said()}});
    }
    if (lmtpChanged) logLMTPUsernameFormatSet();
    outcome.applied = true;
    return outcome;
}

// A repair of the snippets or the main file that Dovecot reads at its next restart: no check and
// no take-up of its own.
dovecot::Change filesOnly() {
    return {.takeUp = {.check = false, .by = TakeUp::none}, .alsoCapture = {dovecotConf}};
}

}  // namespace

bool restoreStockDovecotConfIfCrippled() {
    // A sound main file, the common case, needs no lock to tell.
    if (!isCrippledDovecotConf(fs::readFile(dovecotConf).value_or(""))) return false;
    bool restored = false;
    (void)dovecot::applyChange(filesOnly(), [&]() -> Result<ChangeMade> {
        restored = restoreStockDovecotConf();
        return restored ? ChangeMade::written : ChangeMade::nothing;
    });
    return restored;
}

bool ensureDovecotConfigVersion() {
    bool written = false;
    (void)dovecot::applyChange(filesOnly(), [&]() -> Result<ChangeMade> {
        written = writeConfigVersion(dovecot::detectVersion());
        return written ? ChangeMade::written : ChangeMade::nothing;
    });
    return written;
}

void configureMailStorage() {
    logInfo("configuring mail storage");
    (void)restoreStockDovecotConfIfCrippled();
    const dovecot::Version version = dovecot::detectVersion();
    ensureVmailAccount();
    const std::optional<fs::Ownership> vmail = vmailOwnership();
    prepareVmailDir(vmail);
    ensureDovecotUsersFile();

    const DovecotOutcome dovecot = configureDovecotForStorage(version, vmail);
    if (!dovecot.applied) return;
    if (dovecot.quotaTaken) addQuotaStatusPolicy(version);
    logInfo("mail storage configured");
}

}  // namespace tamrel::mail
