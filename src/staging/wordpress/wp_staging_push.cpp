// POST /api/v1/wordpress/push-to-live: a WordPress staging copy published over the live
// installation, after a backup of the live database and in maintenance mode.
#include "core/http/context.hpp"
#include "staging/cms/cms_push_start.hpp"
#include "staging/staging_handlers.hpp"
#include "staging/wordpress/wp_live_push.hpp"

namespace tamrel::staging {

void WordPressHandler::PushToLive(http::Context& ctx) const {
    auto accepted = acceptCMSPush<WPPushRequest>(ctx, [&](http::Context& c,
                                                          const WPPushRequest& r) {
        return frame_.locate(
            c,
            {.linuxUsername = r.linuxUsername, .documentRoot = r.documentRoot, .wpPath = r.appPath},
            "Ungültiger Produktionspfad");
    });
    if (!accepted) return;
    auto backup = pushWordPressToLive(accepted->live, accepted->request, ctx.stopToken());
    if (!backup) return answerRefusal(ctx, backup.error());
    ctx.envelope(200, Json{{"backup_path", *backup}}, nullptr,
                 "Staging erfolgreich auf Live übertragen");
}

}  // namespace tamrel::staging
