/*
 * Answers the master FTP requests over HTTP and leaves the host work to the feature functions.
 * Each handler tests the subscription id first; Setup and Sync then bind a JSON body. An empty
 * result from either step means the 400 has already been sent, so the handler must return without
 * answering again. A refusal from a feature function goes out through answerRefusal, a success as
 * a 200 envelope.
 */
#include <optional>
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "ftp/master/master_ftp_handler.hpp"
#include "ftp/master/master_ftp_setup.hpp"
#include "ftp/master/master_ftp_sync.hpp"
#include "ftp/master/master_ftp_teardown.hpp"
#include "ftp/master_views/master_ftp_views.hpp"

namespace tamrel::ftp {

namespace {

struct MasterFTPSetupRequest {
    std::string username;
    std::string password;

    static constexpr auto fields() {
        using R = MasterFTPSetupRequest;
        return std::tuple{requiredField("username", &R::username),
                          requiredField("password", &R::password).password()};
    }
};

// Tests :sub_id; answers 400 and returns nothing when it does not fit.
std::optional<std::string> subscriptionId(http::Context& ctx) {
    std::string id(ctx.param("sub_id"));
    if (!patterns::matches(patterns::subscriptionIDPattern(), id)) {
        ctx.envelope(400, nullptr, "invalid sub_id", "Subscription-ID ungültig");
        return std::nullopt;
    }
    return id;
}

}  // namespace

void MasterFTPHandler::Setup(http::Context& ctx) const {
    auto id = subscriptionId(ctx);
    if (!id) return;
    auto req = ctx.bindJsonOr400<MasterFTPSetupRequest>("Ungültige Anfrage");
    if (!req) return;
    // The name must equal the one derived from the id: for subscription 12 only sub12 passes.
    // setUpMasterFTPAccount gets just the id and derives the name again, so the request's name
    // serves purely as a cross-check.
    if (!patterns::matches(patterns::masterFTPUserPattern(), req->username) ||
        req->username != masterFTPUser(*id)) {
        return ctx.envelope(400, nullptr, "invalid username",
                            "Master-FTP-Username darf nur sub<id> sein");
    }
    auto account = setUpMasterFTPAccount(*id, req->password);
    if (!account) return answerRefusal(ctx, account.error());
    ctx.envelope(200, toJson(*account), nullptr, "Master-FTP-Account bereit");
}

void MasterFTPHandler::Sync(http::Context& ctx) const {
    auto id = subscriptionId(ctx);
    if (!id) return;
    auto req = ctx.bindJsonOr400<MasterFTPSyncRequest>("Ungültige Anfrage");
    if (!req) return;
    // The binding does not judge the sites; syncMasterFTPViews checks them, and a bad one comes
    // back here as a refusal.
    auto synced = syncMasterFTPViews(*id, req->sites);
    if (!synced) return answerRefusal(ctx, synced.error());
    ctx.envelope(200, toJson(*synced), nullptr, "OK");
}

void MasterFTPHandler::Teardown(http::Context& ctx) const {
    auto id = subscriptionId(ctx);
    if (!id) return;
    auto removed = tearDownMasterFTPAccount(*id);
    // An error here means that mounts are left or could not be listed. A failed userdel or home
    // removal is logged inside and still leads to the 200.
    if (!removed) return answerRefusal(ctx, removed.error());
    ctx.envelope(200, nullptr, nullptr, "Master-FTP-Account entfernt");
}

}  // namespace tamrel::ftp
