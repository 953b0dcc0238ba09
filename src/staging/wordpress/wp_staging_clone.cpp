// POST /api/v1/wordpress/clone: a WordPress installation copied into a staging directory of the
// same home, with a new staging database and a staging vhost.
#include "core/http/context.hpp"
#include "staging/cms/cms_staging_clone.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_handlers.hpp"
#include "staging/wordpress/wp_staging_copy.hpp"

namespace tamrel::staging {

namespace {

// The request body: three fields that identify the live installation, plus the target fields that
// checkCMSCloneTarget takes as one value.
struct WPCloneRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    CMSCloneRequestFields target;

    static constexpr auto fields() {
        using R = WPCloneRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(), embedded(&R::target)};
    }
};

}  // namespace

// Binding, locating and locking answer their own refusals, so a bare return follows them. The
// target check and the copy know nothing of the context: they hand back a refusal, which is
// answered here.
void WordPressHandler::Clone(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<WPCloneRequest>();
    if (!bound) return;
    const WPCloneRequest& r = *bound;
    auto site = frame_.locate(
        ctx,
        {.linuxUsername = r.linuxUsername, .documentRoot = r.documentRoot, .wpPath = r.wpPath});
    if (!site) return;
    // The guard lives until the method returns. Locking before the target check keeps other
    // requests that take this lock from changing the home between the check and the copy.
    auto busy = lockStagingCustomer(ctx, site->user);
    if (!busy) return;
    // User and directory come from the located site, not from the raw request.
    auto target = checkCMSCloneTarget(site->user, site->dir, r.target);
    if (!target) return answerRefusal(ctx, target.error());
    auto copy = cloneWordPressStaging(*cfg_, *site, *target, ctx.stopToken());
    if (!copy) return answerRefusal(ctx, copy.error());
    ctx.envelope(200, toJson(*copy), nullptr, "Staging-Kopie erfolgreich erstellt");
}

}  // namespace tamrel::staging
