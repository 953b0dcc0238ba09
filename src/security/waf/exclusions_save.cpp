/*
 * Turns a checked save request into a customer's exclusion file and an answer. The directory is
 * made first, then the file is written inside an nginx transaction, and a failure of either step
 * is logged and returned as a refusal.
 */
#include "security/waf/exclusions_save.hpp"

#include <utility>

#include "core/log/log.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/txn/config_transaction.hpp"
#include "security/waf/modsecurity_setup.hpp"

namespace tamrel::security::waf {

Outcome<SavedExclusions> saveExclusions(const Config& cfg, const std::string& user,
                                        const SaveExclusionsRequest& request,
                                        const NginxTransactionPaths& paths) {
    if (auto ok = ensureModsecExclusionDir(paths.modsec); !ok) {
        logError("failed to create modsec exclusion dir", {{"error", ok.error()}});
        return refuse(500, "mkdir_error", "Verzeichnis konnte nicht erstellt werden");
    }
    // Not const, because the string is moved into the answer at the end; the write callback refers
    // to it, so the move must stay after the transaction.
    std::string path = sites::wafExclusionFilePath(user, paths.modsec);
    const sites::WafExclusionSettings settings = exclusionSettings(request);
    auto saved = nginx::applyWebserverChange(
        cfg, "waf exclusions " + user, [&] { return sites::writeExclusionFile(path, settings); },
        {}, paths);
    if (!saved) {
        logError("failed to save WAF exclusions", {{"path", path}, {"error", saved.error()}});
        return refuse(500, "write_error", saved.error().text());
    }
    // Built from the request and not from the settings, so the optional lists keep the difference
    // between missing and empty.
    return SavedExclusions{.RuleIDs = request.RuleIDs,
                           .ScopedExceptions = request.ScopedExceptions,
                           .AppPresets = request.AppPresets,
                           .Path = std::move(path)};
}

}  // namespace tamrel::security::waf
