/*
 * Maps HTTP verbs and paths below the API group to methods of two handler objects, one for /ftp
 * and one for a subscription's master account.
 */
#include "ftp/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "ftp/ftp_handler.hpp"
#include "ftp/master/master_ftp_handler.hpp"

namespace tamrel::ftp {

void registerFtpRoutes(RouteSetup& setup) {
    // One const object serves these four routes, so what differs between requests must come from
    // the context.
    auto handler = std::make_shared<const FTPHandler>();
    http::RouteGroup& api = setup.api;
    auto ftp = api.group("/ftp");
    ftp.post("/accounts", on(handler, &FTPHandler::Create));
    ftp.del("/accounts/:username", on(handler, &FTPHandler::Delete));
    ftp.put("/accounts/:username/password", on(handler, &FTPHandler::ChangePassword));
    ftp.put("/tls", on(handler, &FTPHandler::ApplyTLS));

    auto master = std::make_shared<const MasterFTPHandler>();
    // The group's prefix carries :sub_id, so the routes with an empty path have it too.
    auto masterFtp = api.group("/subscriptions/:sub_id/master-ftp");
    masterFtp.post("", on(master, &MasterFTPHandler::Setup));
    masterFtp.post("/sync", on(master, &MasterFTPHandler::Sync));
    masterFtp.del("", on(master, &MasterFTPHandler::Teardown));
}

}  // namespace tamrel::ftp
