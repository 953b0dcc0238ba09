/*
 * Handles the request that installs WordPress into a customer's site. The JSON body is bound to
 * the request struct, locate turns its three path fields into a site, and the full set of values
 * then goes to installWP, whose error or result becomes the answer. Each step returns on failure,
 * so installWP runs only with a bound body and a located site.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_installation.hpp"

namespace tamrel::wordpress {

namespace {

struct WPInstallRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string dbName;
    std::string dbUser;
    std::string dbPassword;
    std::string siteUrl;
    std::string siteTitle;
    std::string adminUser;
    std::string adminEmail;
    std::string adminPass;
    std::string locale;
    // Pairs each JSON key with the member that receives it. locale alone is listed with field
    // instead of requiredField, and its member starts as an empty string.
    static constexpr auto fields() {
        using R = WPInstallRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath),
                          requiredField("db_name", &R::dbName),
                          requiredField("db_user", &R::dbUser),
                          requiredField("db_password", &R::dbPassword),
                          requiredField("site_url", &R::siteUrl),
                          requiredField("site_title", &R::siteTitle),
                          requiredField("admin_user", &R::adminUser),
                          requiredField("admin_email", &R::adminEmail),
                          requiredField("admin_pass", &R::adminPass),
                          field("locale", &R::locale)};
    }
};

}  // namespace

void WordPressHandler::Install(http::Context& ctx) const {
    auto req = ctx.bindJson<WPInstallRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx,
                       {.linuxUsername = req->linuxUsername,
                        .documentRoot = req->documentRoot,
                        .wpPath = req->wpPath},
                       "Ungültiger Installationspfad");
    // No answer is written here for an empty site: locate was handed ctx and the message for that
    // case.
    if (!site) return;
    // The last argument is true only for an installation in a sub-path while servesWithNginx()
    // holds: "/blog" goes on to that second test, "/" gives false without calling it.
    auto installed = installWP(config(), *site,
                               {.wpPath = req->wpPath,
                                .dbName = req->dbName,
                                .dbUser = req->dbUser,
                                .dbPassword = req->dbPassword,
                                .siteUrl = req->siteUrl,
                                .siteTitle = req->siteTitle,
                                .adminUser = req->adminUser,
                                .adminEmail = req->adminEmail,
                                .adminPass = req->adminPass,
                                .locale = req->locale},
                               req->wpPath != "/" && servesWithNginx());
    if (!installed) return answerRefusal(ctx, installed.error());
    ctx.envelope(200, tamrel::toJson(*installed), nullptr, "WordPress erfolgreich installiert");
}

}  // namespace tamrel::wordpress
