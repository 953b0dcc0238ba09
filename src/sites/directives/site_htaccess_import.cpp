/*
 * Handles the request that imports a customer's .htaccess file. The username, the account, the
 * body and the document root are checked in that order, each with its own answer on failure,
 * before the import reads or writes anything.
 */
#include <string>
#include <tuple>

#include "core/customer/document_root.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/directives/directives_handler.hpp"
#include "sites/directives/htaccess_import.hpp"

namespace tamrel::sites {

namespace {

struct ImportHtaccessRequest {
    std::string DocRoot;
    // A request that leaves this out is a real import, which may write the directives file.
    bool DryRun = false;
    static constexpr auto fields() {
        return std::tuple{field("doc_root", &ImportHtaccessRequest::DocRoot),
                          field("dry_run", &ImportHtaccessRequest::DryRun)};
    }
};

}  // namespace

void DirectivesHandler::ImportHtaccess(http::Context& ctx) const {
    const Config& cfg = *state->cfg;
    const std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid username", "");
    }
    if (!customer::admitManagedCustomer(ctx, user, cfg.webRoot)) return;
    auto req = ctx.bindJson<ImportHtaccessRequest>();
    // A body that can't be parsed and one with an empty doc_root get the same answer.
    if (!req || req->DocRoot.empty()) return ctx.envelope(400, nullptr, "doc_root required", "");
    if (auto ok = customer::validateDocumentRoot(req->DocRoot, cfg.webRoot); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "");
    }
    // Within the web root alone would read, as root, another customer's .htaccess.
    const std::string home = customer::managedCustomerHome(cfg.webRoot, user);
    // The import gets the path returned here rather than the one from the request, since
    // importHtaccess relies on it lying inside the home.
    auto docRoot = customer::confineToCustomerHome(req->DocRoot, home, "doc_root");
    if (!docRoot) return ctx.envelope(400, nullptr, docRoot.error().text(), "");

    auto imported =
        importHtaccess(cfg.webRoot, home, user, *docRoot, req->DryRun, cfg.nginxReloadCmd);
    if (!imported) return answerRefusal(ctx, imported.error());
    // A missing .htaccess or a discarded translation also ends here with 200; the client has to
    // look at "found", "applied" and "warnings".
    ctx.envelope(200, toJson(*imported), nullptr, "OK");
}

}  // namespace tamrel::sites
