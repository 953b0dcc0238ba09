/*
 * Answers the request that installs an application's dependencies for a customer. The handler is a
 * chain of checks, and each one that fails has its answer sent and returns, so
 * installAppDependencies is reached once account, path and runtime have all passed. The account
 * comes first because both path checks need its home, and the cleaned path, not the text from the
 * request, is what is checked and handed on.
 */
#include <string>

#include "core/customer/document_root.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "runtimes/apps/app_customer.hpp"
#include "runtimes/apps/app_dependencies.hpp"
#include "runtimes/site_handler.hpp"

namespace tamrel::runtimes {

namespace {

struct InstallDepsRequest {
    std::string runtime;
    std::string documentRoot;
    std::string runtimeVersion;
    static constexpr auto fields() {
        return std::tuple{field("runtime", &InstallDepsRequest::runtime),
                          field("document_root", &InstallDepsRequest::documentRoot).path(),
                          field("runtime_version", &InstallDepsRequest::runtimeVersion)};
    }
};

}  // namespace

void SiteHandler::AppInstallDeps(http::Context& ctx) const {
    auto customer = appCustomer(ctx, cfg->webRoot);
    if (!customer) return;
    auto req = ctx.bindJsonOr400<InstallDepsRequest>("");
    if (!req) return;
    std::string docRoot = fs::cleanPath(req->documentRoot);
    // The prefix ends in a slash, so "/var/www-old/x" is refused. The search for ".." looks at
    // plain text, so a directory named "a..b" is refused as well.
    if (!docRoot.starts_with("/var/www/") || docRoot.find("..") != std::string::npos) {
        return ctx.envelope(400, nullptr, "invalid document_root", "");
    }
    // npm and pip run the project's own scripts: only in the customer's own tree, and never
    // through a link that leads out of it.
    auto confined = customer::confineToCustomerHome(docRoot, customer->home, "document_root");
    if (!confined) return ctx.envelope(400, nullptr, confined.error().text(), "");
    if (auto direct = customer::refuseSymlinksBelow(customer->home, docRoot); !direct) {
        return ctx.envelope(400, nullptr, direct.error().text(), "");
    }
    // The match is exact, so "NodeJS" or an empty runtime gets 400 before anything runs. The
    // runtime version is passed on as received.
    if (req->runtime != "nodejs" && req->runtime != "python") {
        return ctx.envelope(400, nullptr, "unsupported runtime", "Nur nodejs/python");
    }

    auto output = installAppDependencies({.user = customer->name,
                                          .home = customer->home,
                                          .runtime = req->runtime,
                                          .documentRoot = docRoot,
                                          .runtimeVersion = req->runtimeVersion},
                                         ctx.stopToken());
    if (!output) return tamrel::answerRefusal(ctx, output.error());
    ctx.envelope(200, Json{{"output", *output}}, nullptr, "OK");
}

}  // namespace tamrel::runtimes
