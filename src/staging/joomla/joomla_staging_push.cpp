// POST /api/v1/joomla/push-to-live: a Joomla staging copy published over the live installation,
// after a backup of the live database and with the live site offline meanwhile.
#include "core/http/context.hpp"
#include "staging/cms/cms_push_start.hpp"
#include "staging/joomla/joomla_live_push.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

void JoomlaHandler::PushToLive(http::Context& ctx) const {
    auto accepted =
        acceptCMSPush<JoomlaPushRequest>(ctx, [&](http::Context& c, const JoomlaPushRequest& r) {
            return frame_.locate(c,
                                 {.linuxUsername = r.linuxUsername,
                                  .documentRoot = r.documentRoot,
                                  .joomlaPath = r.appPath},
                                 "Ungültiger Produktionspfad");
        });
    if (!accepted) return;
    auto backup = pushJoomlaToLive(accepted->live, accepted->request, ctx.stopToken());
    if (!backup) return answerRefusal(ctx, backup.error());
    ctx.envelope(200, Json{{"backup_path", *backup}}, nullptr,
                 "Staging erfolgreich auf Live übertragen");
}

}  // namespace tamrel::staging
