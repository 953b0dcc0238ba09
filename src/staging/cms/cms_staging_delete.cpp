// The delete of a CMS staging copy: its vhost, its database and its directory removed.
#include "staging/cms/cms_staging_delete.hpp"

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "staging/home/staging_checks.hpp"
#include "staging/staging_customer.hpp"

namespace tamrel::staging {

// Works as a chain of guards, each of which ends the request with its own answer, so
// removeCMSStaging starts only after all of them have passed.
void deleteCMSStaging(http::Context& ctx, const Config& cfg, const CopyDatabaseName& copyDatabase,
                      std::string_view deletedLog) {
    auto bound = ctx.bindJsonOr400<CMSDeleteStagingRequest>();
    if (!bound) return;
    const CMSDeleteStagingRequest& r = *bound;
    const std::string& user = r.linuxUsername;
    // Comes before the lock, so a name that is refused here never takes one.
    if (auto managed = customer::requireManagedCustomer(user, cfg.webRoot); !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }
    // `busy` is held until the function returns. The path check and the removal thus run under one
    // lock, and another operation that takes it cannot change the copy between them.
    auto busy = lockStagingCustomer(ctx, user);
    if (!busy) return;
    if (!checkStagingPathOnDisk(user, r.stagingPath)) {
        return ctx.envelope(400, nullptr, "invalid staging path", "Ungültiger Staging-Pfad");
    }
    if (auto removed = removeCMSStaging(cfg, r, copyDatabase, deletedLog); !removed) {
        return answerRefusal(ctx, removed.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Staging-Umgebung gelöscht");
}

}  // namespace tamrel::staging
