/*
 * Keeps the quota field of Dovecot user lines in the syntax that the installed version reads, for
 * new lines and for those already in the file. Both functions choose by the same version test, so
 * they agree on the form.
 */
#include "mail/quota_field.hpp"

#include <mutex>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/dovecot/dovecot_version.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "mail/mail_lock.hpp"

namespace tamrel::mail {

std::string dovecotQuotaField(std::int64_t mib) {
    if (dovecot::uses24Syntax(dovecot::detectVersion())) {
        return fmt::format("userdb_quota_storage_size={}M", mib);
    }
    return fmt::format("userdb_quota_rule=*:storage={}M", mib);
}

void migrateDovecotUserdbQuotaField(const std::string& usersFile) {
    if (!dovecot::uses24Syntax(dovecot::detectVersion())) return;
    // Held from the read to the write, so a change made by another holder of the lock cannot be
    // overwritten with older text.
    std::lock_guard lock(mailFileLock);
    auto text = fs::readFile(usersFile);
    if (!text) return;
    std::string migrated = *text;
    // GlobalReplace returns the number of replacements; zero leaves the file untouched.
    if (RE2::GlobalReplace(&migrated, patterns::userdbQuotaRulePattern(),
                           R"(userdb_quota_storage_size=\1)") == 0) {
        return;
    }
    if (auto written = fs::writeFile(usersFile, migrated, {.mode = 0640, .keepExisting = true});
        !written) {
        logWarn("migrateDovecotUserdbQuotaField: write failed", {{"error", written.error()}});
        return;
    }
    logInfo("dovecot: migrated userdb quota fields to 2.4 quota_storage_size syntax");
}

}  // namespace tamrel::mail
