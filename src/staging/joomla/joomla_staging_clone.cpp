// POST /api/v1/joomla/clone: a Joomla installation copied into a staging directory of the same
// home, with a new staging database and a staging vhost.
#include "core/http/context.hpp"
#include "staging/cms/cms_staging_clone.hpp"
#include "staging/joomla/joomla_staging_copy.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

namespace {

struct JoomlaCloneRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    CMSCloneRequestFields target;

    static constexpr auto fields() {
        using R = JoomlaCloneRequest;
        // The limit of 32 is the greatest length stagingUsernameValid accepts.
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          embedded(&R::target)};
    }
};

}  // namespace

// Each step depends on the one before and ends the request when it fails. Binding, locating and
// locking are handed `ctx` and answer for themselves, so a bare return follows them; the target
// check and the clone return a refusal, which is answered here.
void JoomlaHandler::Clone(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<JoomlaCloneRequest>();
    if (!bound) return;
    // `r` refers into `bound`, which therefore has to live as long as the handler uses it.
    const JoomlaCloneRequest& r = *bound;
    auto site = frame_.locate(ctx, {.linuxUsername = r.linuxUsername,
                                    .documentRoot = r.documentRoot,
                                    .joomlaPath = r.joomlaPath});
    if (!site) return;
    // The lock is taken for the user of the located site and held until the handler returns. It
    // comes before the target check so that what the check finds still holds, as far as other
    // holders of this lock go, while the clone runs.
    auto busy = lockStagingCustomer(ctx, site->user);
    if (!busy) return;
    auto target = checkCMSCloneTarget(site->user, site->dir, r.target);
    if (!target) return answerRefusal(ctx, target.error());
    auto copy = cloneJoomlaStaging(*cfg_, *site, *target, ctx.stopToken());
    if (!copy) return answerRefusal(ctx, copy.error());
    ctx.envelope(200, toJson(*copy), nullptr, "Staging-Kopie erfolgreich erstellt");
}

}  // namespace tamrel::staging
