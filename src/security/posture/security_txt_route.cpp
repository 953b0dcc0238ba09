/*
 * Publishes or removes a customer's security.txt, with the content deciding which. A request
 * passes the username pattern, the document root confinement and the account check, in that order,
 * before publishSecurityTxt or removeSecurityTxt is called. The pattern comes first because the
 * name is then used to form the customer's home path.
 */
#include <optional>
#include <string>
#include <tuple>

#include "core/customer/document_root.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "security/posture/posture_handlers.hpp"
#include "security/posture/security_txt.hpp"

namespace tamrel::security {

namespace {

struct securityTxtPublishRequest {
    std::string Username;
    std::string DocRoot;
    std::string Content;

    static constexpr auto fields() {
        return std::tuple{field("username", &securityTxtPublishRequest::Username),
                          field("doc_root", &securityTxtPublishRequest::DocRoot),
                          field("content", &securityTxtPublishRequest::Content)};
    }
};

// Expects cleaned paths. The added slash keeps siblings out: with "/var/www", "/var/www/a" is
// inside but "/var/www2" is not. A root of "/" is used as it is, since "//" would match no cleaned
// path.
bool insideWebRoot(const std::string& path, const std::string& webRoot) {
    return path == webRoot || path.starts_with(webRoot == "/" ? webRoot : webRoot + "/");
}

// A refused document root gets a fixed 403 text without the underlying error; the other steps
// answer 500 and carry the error's text.
void answerSecurityTxtFailure(http::Context& ctx, const SecurityTxtFailure& failure) {
    switch (failure.step) {
        case SecurityTxtStep::docRoot:
            ctx.envelope(403, nullptr, "doc_root outside web root", "Forbidden");
            return;
        case SecurityTxtStep::directory:
            ctx.envelope(500, nullptr, failure.error.text(),
                         ".well-known-Verzeichnis konnte nicht erstellt werden");
            return;
        case SecurityTxtStep::write:
            ctx.envelope(500, nullptr, failure.error.text(),
                         "security.txt konnte nicht geschrieben werden");
            return;
        case SecurityTxtStep::remove:
            ctx.envelope(500, nullptr, failure.error.text(),
                         "security.txt konnte nicht entfernt werden");
            return;
    }
}

}  // namespace

void FileManagerHandler::PublishSecurityTxt(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<securityTxtPublishRequest>();
    if (!request) return;
    const std::string& user = request->Username;
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(403, nullptr, "invalid username", "Forbidden");
        return;
    }
    // Both paths are cleaned before they are compared, so "/var/www/a/../b" is judged as
    // "/var/www/b". The functions that open the directories cut the root's length off the front of
    // docRoot, so they rely on this form and on the check below.
    const std::string root = fs::cleanPath(webRoot);
    const std::string docRoot = fs::cleanPath(request->DocRoot);
    // The web root alone would let a request for one customer write into another's document
    // root and hand the file over: the document root must lie inside this customer's own home.
    if (!request->DocRoot.starts_with('/') || !insideWebRoot(docRoot, root) ||
        !customer::confineToCustomerHome(request->DocRoot,
                                         customer::managedCustomerHome(root, user), "doc_root")) {
        ctx.envelope(403, nullptr, "doc_root outside web root", "Forbidden");
        return;
    }
    // The agent acts for accounts it manages; a name without an account publishes as root.
    auto account = customer::requireManagedCustomer(user, root, customer::MissingAccount::allow);
    // Success can still mean that no account exists; the empty value then reaches
    // publishSecurityTxt, which skips the chown.
    if (!account) {
        ctx.envelope(403, nullptr, account.error().text(), "Forbidden");
        return;
    }
    // Trimming serves only this decision: content of nothing but white space removes the file,
    // anything else is written as sent.
    if (text::trimSpace(request->Content).empty()) {
        if (auto removed = removeSecurityTxt(root, docRoot); !removed) {
            answerSecurityTxtFailure(ctx, removed.error());
            return;
        }
        ctx.envelope(200, Json{{"published", false}}, nullptr, "OK");
        return;
    }
    if (auto published = publishSecurityTxt(root, docRoot, request->Content, *account);
        !published) {
        answerSecurityTxtFailure(ctx, published.error());
        return;
    }
    ctx.envelope(200, Json{{"published", true}}, nullptr, "OK");
}

}  // namespace tamrel::security
