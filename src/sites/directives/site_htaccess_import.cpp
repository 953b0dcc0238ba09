#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/customer/document_root.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/read_file.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/directives/custom_directive_rules.hpp"
#include "sites/directives/custom_directives_file.hpp"
#include "sites/directives/directives_handler.hpp"
#include "sites/directives/htaccess_import_block.hpp"
#include "sites/htaccess/translate.hpp"

namespace tamrel::sites {

namespace {

struct ImportHtaccessRequest {
    std::string DocRoot;
    bool DryRun = false;
    static constexpr auto fields() {
        return std::tuple{field("doc_root", &ImportHtaccessRequest::DocRoot),
                          field("dry_run", &ImportHtaccessRequest::DryRun)};
    }
};

void answer(http::Context& ctx, bool found, bool applied, const std::string& nginx,
            const std::vector<std::string>& warnings) {
    ctx.envelope(
        200,
        Json{
            {"found", found}, {"applied", applied}, {"nginx", nginx}, {"warnings", Json(warnings)}},
        nullptr, "OK");
}

}  // namespace

void DirectivesHandler::ImportHtaccess(http::Context& ctx) const {
    const Config& cfg = *state->cfg;
    const std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid username", "");
    }
    auto req = ctx.bindJson<ImportHtaccessRequest>();
    if (!req || req->DocRoot.empty()) return ctx.envelope(400, nullptr, "doc_root required", "");
    if (auto ok = customer::validateDocumentRoot(req->DocRoot, cfg.webRoot); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "");
    }
    // Within the web root alone would read, as root, another customer's .htaccess.
    const std::string home = customer::managedCustomerHome(cfg.webRoot, user);
    auto docRoot = customer::confineToCustomerHome(req->DocRoot, home, "doc_root");
    if (!docRoot) return ctx.envelope(400, nullptr, docRoot.error().text(), "");

    // Read as root beneath the customer's home: a link on the way, anything but a regular file
    // (a FIFO would block the request for good) or a file too large for an .htaccess is refused.
    auto htaccess = fs::readCustomerFile(home, *docRoot + "/.htaccess");
    if (!htaccess && errorIs(htaccess.error(), ErrorCode::notFound)) {
        return answer(ctx, false, false, "", {});
    }
    if (!htaccess) return ctx.envelope(400, nullptr, htaccess.error().text(), "");

    htaccess::Translation t = htaccess::Translate(*htaccess);
    std::vector<std::string> warnings;
    if (!t.untranslated.empty()) {
        warnings.push_back(fmt::format(
            "{} line(s) in .htaccess could not be automatically translated and need manual "
            "review:",
            t.untranslated.size()));
        warnings.insert(warnings.end(), t.untranslated.begin(), t.untranslated.end());
    }
    if (t.nginx.empty() || req->DryRun) return answer(ctx, true, false, t.nginx, warnings);

    if (auto ok = checkCustomDirectives(t.nginx, {cfg.webRoot, user}); !ok) {
        warnings.push_back("Translated .htaccess produced invalid nginx config, discarded: " +
                           ok.error().text());
        return answer(ctx, true, false, t.nginx, warnings);
    }
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return ctx.envelope(409, nullptr,
                            fmt::format("another request is changing customer {}", user),
                            "Site change already in progress");
    }
    auto saved = saveCustomDirectives(user, mergeHtaccessBlock(readCustomDirectives(user), t.nginx),
                                      cfg.nginxReloadCmd);
    if (!saved) {
        const DirectivesSaveFailure& f = saved.error();
        switch (f.step) {
            case DirectivesSaveStep::write:
                return ctx.envelope(500, nullptr, f.error.text(),
                                    "Konnte custom.d-Datei nicht schreiben");
            case DirectivesSaveStep::test:
                warnings.push_back(
                    "Translated .htaccess produced invalid nginx config, discarded: " +
                    f.error.text());
                break;
            case DirectivesSaveStep::reload:
                warnings.push_back(
                    "nginx reload failed after applying translated .htaccess, discarded: " +
                    f.error.text());
                break;
        }
        return answer(ctx, true, false, t.nginx, warnings);
    }
    logInfo("htaccess imported into custom nginx directives", {{"username", user}});
    answer(ctx, true, true, t.nginx, warnings);
}

}  // namespace tamrel::sites
