/*
 * Deletes a list of customer-supplied paths one at a time and counts how each ended. A path is
 * resolved for the customer, its parent directory is held open, and the entry is removed through
 * that handle. A failure is logged and does not stop the rest.
 */
#include "sitetools/files/bulk_delete.hpp"

#include "core/fs/remove_beneath.hpp"
#include "core/log/log.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/customer_path.hpp"

namespace tamrel::sitetools {

namespace {

// One path of a bulk delete; false when it counts as failed.
bool deleteOne(std::string_view webRoot, const std::string& user, const std::string& given) {
    auto path = resolveCustomerPath(webRoot, user, given);
    if (!path) {
        logWarn("bulk delete rejected: path traversal attempt",
                {{"username", user}, {"path", given}});
        return false;
    }
    // An empty relative path is the customer's root itself, which must survive.
    if (path->relative.empty()) {
        logWarn("bulk delete rejected: refuses to delete customer root", {{"username", user}});
        return false;
    }
    auto parent = holdParent(*path);
    // A missing parent means the entry is gone too, so this counts as deleted.
    if (!parent && errorIs(parent.error(), ErrorCode::notFound)) return true;
    if (!parent && leavesHome(parent.error())) {
        logWarn("bulk delete rejected: path traversal attempt",
                {{"username", user}, {"path", given}});
        return false;
    }
    // Other holdParent errors are carried into `removed`, so they share the failure log below.
    Result<void> removed = parent
                               ? fs::removeEntryAt(parent->fd.get(), parent->name, path->absolute)
                               : Result<void>(std::unexpected(parent.error()));
    if (!removed) {
        logWarn("bulk delete failed", {{"path", path->absolute}, {"error", removed.error()}});
        return false;
    }
    return true;
}

}  // namespace

BulkDeleteCount deleteCustomerPaths(std::string_view webRoot, const std::string& user,
                                    const std::vector<std::string>& paths) {
    BulkDeleteCount count;
    for (const std::string& given : paths) {
        // The conditional picks the counter itself, so a path raises exactly one of the two; a
        // path listed twice counts twice.
        ++(deleteOne(webRoot, user, given) ? count.deleted : count.failed);
    }
    return count;
}

}  // namespace tamrel::sitetools
