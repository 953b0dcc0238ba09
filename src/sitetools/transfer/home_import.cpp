/*
 * Runs an import in two stages with different rights: importHome unpacks the archive while it
 * holds the owner's rights, gives those up, and then has handBackHome settle ownership and mode of
 * the home. What the unpacking reports decides whether the second stage runs, and the caller gets
 * that report unchanged.
 */
#include "sitetools/transfer/home_import.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/fs/customer_fs_rights.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/log/log.hpp"

namespace tamrel::sitetools {

namespace {

Result<void> giveHomeToOwner(const HomeImport& request) {
    const std::string ownership = request.owner.name + ":www-data";
    // Without the group there is no complete owner pair to set, so no chown is started;
    // handBackHome logs this and still sets the mode.
    if (!request.webGroup) {
        return failf("chown -R {0} {1}: unknown group www-data", ownership, request.homePath);
    }
    std::vector<std::string> leaveOut{request.owner.home + "/logs"};
    auto changed =
        fs::chownTreeBeneath(fs::trustedAncestor(request.homePath), request.homePath,
                             {.uid = request.owner.uid, .gid = *request.webGroup}, leaveOut);
    if (!changed)
        return wrapf(changed.error(), "chown -R {0} {1}: {2}", ownership, request.homePath);
    return {};
}

void handBackHome(const HomeImport& request) {
    if (auto ok = giveHomeToOwner(request); !ok) {
        logWarn("chown after import failed",
                {{"username", request.owner.name}, {"output", ok.error().text()}});
    }
    // 0710 lets the group pass through the home but not list it, and gives others nothing.
    auto moded = fs::setOwnerModeBeneath(fs::trustedAncestor(request.homePath), request.homePath,
                                         std::nullopt, 0710);
    if (!moded) {
        logWarn(
            "chmod webroot after import failed",
            {{"username", request.owner.name},
             {"output", fmt::format("chmod 710 {}: {}", request.homePath, moded.error().text())}});
    }
}

}  // namespace

ImportOutcome importHome(const HomeImport& request) {
    ImportOutcome outcome;
    {
        // The block bounds the life of the rights: they must be gone before handBackHome changes
        // owners.
        auto rights = fs::CustomerFsRights::take(request.owner.uid, request.owner.gid);
        if (!rights) {
            outcome.failure = ImportFailure{500, rights.error().text(), "Import fehlgeschlagen"};
            return outcome;
        }
        outcome = readHomeArchive(request.archiveFd, request.homeFd, request.homePath,
                                  request.owner.uid, request.bounds);
    }
    // A failure with nothing written skips the hand-back; a run without failure gets it even when
    // `changed` is false.
    if (outcome.changed || !outcome.failure) handBackHome(request);
    return outcome;
}

}  // namespace tamrel::sitetools
