/*
 * Serves the requests that set, toggle and reset a customer's error documents. Each route binds
 * its JSON body, checks it, calls the matching function of errordoc_changes and turns a refusal
 * into the answer. A check that fails has already answered, so the route must return at once
 * without answering again. The checks come before the change because the user name becomes part of
 * a file name and the document path part of nginx text.
 */
#include "sitetools/webconf/errordoc_handler.hpp"

#include <optional>
#include <string>
#include <tuple>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "core/patterns/tables.hpp"
#include "sitetools/webconf/errordoc_changes.hpp"
#include "sitetools/webconf/errordoc_lines.hpp"

namespace tamrel::sitetools {

namespace {

struct ErrorDocCreateRequest {
    std::string Username;
    int StatusCode = 0;
    std::string DocumentPath;
    static constexpr auto fields() {
        using R = ErrorDocCreateRequest;
        // Create gives the bound request back through toJson, so these values also appear in its
        // 201 answer.
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("status_code", &R::StatusCode),
                          requiredField("document_path", &R::DocumentPath).path()};
    }
};

struct ErrorDocToggleRequest {
    std::string Username;
    int StatusCode = 0;
    std::string DocumentPath;
    bool Active = false;
    static constexpr auto fields() {
        using R = ErrorDocToggleRequest;
        // `document_path` is required even when the request clears a status and the path goes
        // unused. `active` is not marked as required, and its member starts as false, which means
        // clearing.
        return std::tuple{
            requiredField("username", &R::Username), requiredField("status_code", &R::StatusCode),
            requiredField("document_path", &R::DocumentPath).path(), field("active", &R::Active)};
    }
};

// Carries no status code because a reset covers all of them.
struct ErrorDocDeleteRequest {
    std::string Username;
    static constexpr auto fields() {
        return std::tuple{requiredField("username", &ErrorDocDeleteRequest::Username)};
    }
};

// Answers and gives false when the user name or the status code is refused: 400 for a bad name
// or code, site creation's answer for a system account. A name without an account passes, so
// what is left of a deleted customer can still be reset.
bool checkUserAndCode(http::Context& ctx, const std::string& user, std::optional<int> code,
                      std::string_view webRoot) {
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "Ungültiger Benutzername");
        return false;
    }
    // Gets `ctx` and answers a refusal itself, so no envelope is written here.
    if (!customer::admitManagedCustomer(ctx, user, webRoot, customer::MissingAccount::allow)) {
        return false;
    }
    // Skipped when no code is given, as Delete does. With a code, 404 passes and 418 is answered
    // with 400.
    if (code && !errorDocCodes.contains(*code)) {
        ctx.envelope(400, nullptr, "invalid status_code",
                     "Ungültiger Statuscode. Erlaubt: 403, 404, 500, 502, 503");
        return false;
    }
    return true;
}

// Answers 400 and gives false when validDocumentPath refuses the path, so the caller has only to
// return.
bool checkDocumentPath(http::Context& ctx, std::string_view path) {
    if (validDocumentPath(path)) return true;
    ctx.envelope(400, nullptr, "invalid document_path",
                 "Ungültiger Dokumentpfad. Muss mit / beginnen und darf keine Sonderzeichen "
                 "enthalten.");
    return false;
}

}  // namespace

void ErrorDocHandler::Create(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<ErrorDocCreateRequest>();
    if (!req) return;
    if (!checkUserAndCode(ctx, req->Username, req->StatusCode, cfg->webRoot)) return;
    if (!checkDocumentPath(ctx, req->DocumentPath)) return;
    auto set = setErrorDocument(*cfg, req->Username, req->StatusCode, req->DocumentPath);
    if (!set) return answerRefusal(ctx, set.error());
    ctx.envelope(201, toJson(*req), nullptr, "Fehlerdokument erfolgreich eingerichtet");
}

void ErrorDocHandler::Toggle(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<ErrorDocToggleRequest>();
    if (!req) return;
    if (!checkUserAndCode(ctx, req->Username, req->StatusCode, cfg->webRoot)) return;
    // The path is judged only when it will be written. When clearing, a path that would be refused
    // does not stand in the way of removing the line.
    if (req->Active && !checkDocumentPath(ctx, req->DocumentPath)) return;
    std::optional<std::string_view> document;
    // The view points into `req`, which lives until the route returns. Left empty, it tells
    // toggleErrorDocument to clear the status.
    if (req->Active) document = req->DocumentPath;
    auto toggled = toggleErrorDocument(*cfg, req->Username, req->StatusCode, document);
    if (!toggled) return answerRefusal(ctx, toggled.error());
    ctx.envelope(200, nullptr, nullptr, "Fehlerdokument aktualisiert");
}

void ErrorDocHandler::Delete(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<ErrorDocDeleteRequest>();
    if (!req) return;
    // Without a code only the name is checked, and a customer whose account is gone still gets
    // through.
    if (!checkUserAndCode(ctx, req->Username, std::nullopt, cfg->webRoot)) return;
    auto reset = resetErrorDocuments(*cfg, req->Username);
    if (!reset) return answerRefusal(ctx, reset.error());
    ctx.envelope(200, nullptr, nullptr, "Fehlerdokument erfolgreich entfernt");
}

}  // namespace tamrel::sitetools
