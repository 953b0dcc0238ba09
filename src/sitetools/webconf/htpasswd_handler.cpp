/*
 * Serves the requests that create, remove and toggle password protection on a customer's path.
 * Each route binds its body, checks the customer name, and hands over to protection_changes, whose
 * refusals become the answer. Create and Toggle also check the values that go into the nginx
 * snippet. The check helpers answer for themselves, so after a false the route must return without
 * writing a second answer.
 */
#include "sitetools/webconf/htpasswd_handler.hpp"

#include <string>
#include <string_view>
#include <tuple>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "sitetools/webconf/protected_path.hpp"
#include "sitetools/webconf/protection_changes.hpp"

namespace tamrel::sitetools {

namespace {

struct HtpasswdDeleteRequest {
    std::string Username;
    std::string Path;
    static constexpr auto fields() {
        return std::tuple{requiredField("username", &HtpasswdDeleteRequest::Username),
                          requiredField("path", &HtpasswdDeleteRequest::Path).path()};
    }
};

// A customer name, never a system account's (refused as site creation refuses it); a name
// without an account passes, so what is left of a deleted customer can still be removed.
bool checkUsername(http::Context& ctx, const std::string& user, std::string_view webRoot) {
    // Checked first, so that admitManagedCustomer sees only names of the customer pattern.
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "Ungültiger Benutzername");
        return false;
    }
    return customer::admitManagedCustomer(ctx, user, webRoot, customer::MissingAccount::allow);
}

// Answers 400 and gives false when one of the three values cannot stand in an nginx directive. The
// answer does not say which one, as the checks stop at the first that fails.
bool checkSnippetValues(http::Context& ctx, std::string_view path, std::string_view realm,
                        std::string_view domain) {
    const auto fits = [](std::string_view what, std::string_view value) {
        // Only whether the check passed is used; its own error text is dropped for the common
        // answer below.
        return text::checkConfigValue(what, value, text::ConfigSyntax::nginx, text::ValueForm::text)
            .has_value();
    };
    if (fits("path", path) && fits("realm", realm) && fits("domain", domain)) return true;
    ctx.envelope(400, nullptr, "invalid characters in path, realm or domain",
                 "Pfad, Realm oder Domain enthält ungültige Zeichen");
    return false;
}

}  // namespace

void HtpasswdHandler::Create(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<HtpasswdCreateRequest>();
    if (!req) return;
    if (!checkUsername(ctx, req->Username, cfg->webRoot)) return;
    // All names are checked before anything is written, so one bad entry refuses the whole request
    // and leaves no half-made protection. An empty list passes this loop.
    for (const HtpasswdUser& entry : req->Users) {
        if (!patterns::matches(patterns::htpasswdUserPattern(), entry.Username)) {
            return ctx.envelope(400, nullptr, "invalid htpasswd username: " + entry.Username,
                                "Benutzername enthält ungültige Zeichen");
        }
    }
    // The normalised path is checked, not the one sent, because the files are named by the hash of
    // that form. The request itself goes on to createProtection unchanged.
    if (!checkSnippetValues(ctx, normalizeProtectedPath(req->Path), req->Realm, req->Domain)) {
        return;
    }
    auto created = createProtection(*cfg, *req);
    if (!created) return answerRefusal(ctx, created.error());
    // The answer is built from what createProtection gives back, not from the request, whose path
    // may differ from the normalised one.
    ctx.envelope(201, toJson(*created), nullptr, "Verzeichnisschutz erfolgreich eingerichtet");
}

void HtpasswdHandler::Delete(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<HtpasswdDeleteRequest>();
    if (!req) return;
    if (!checkUsername(ctx, req->Username, cfg->webRoot)) return;
    // checkSnippetValues is not needed here: both files are removed, not written, and their names
    // come from a hash of the path.
    auto removed = removeProtection(*cfg, req->Username, req->Path);
    if (!removed) return answerRefusal(ctx, removed.error());
    ctx.envelope(200, nullptr, nullptr, "Verzeichnisschutz erfolgreich entfernt");
}

void HtpasswdHandler::Toggle(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<HtpasswdToggleRequest>();
    if (!req) return;
    if (!checkUsername(ctx, req->Username, cfg->webRoot)) return;
    // Runs before the direction is looked at, so path, realm and domain must fit even when the
    // request switches the protection off.
    if (!checkSnippetValues(ctx, normalizeProtectedPath(req->Path), req->Realm, req->Domain)) {
        return;
    }
    auto toggled = toggleProtection(*cfg, *req);
    if (!toggled) return answerRefusal(ctx, toggled.error());
    ctx.envelope(200, nullptr, nullptr, "Verzeichnisschutz aktualisiert");
}

}  // namespace tamrel::sitetools
