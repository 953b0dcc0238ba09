// POST /api/v1/filemanager/relocate-subdomain: a stray subdomain directory that stands in
// /var/www/customers beside the homes is moved to <home>/subdomains/<label> of its customer.
#include <tuple>
#include <variant>

#include "core/customer/managed_customer.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/files/filemanager_handler.hpp"
#include "sitetools/files/stray_subdomain.hpp"

namespace tamrel::sitetools {

namespace {

struct relocateSubdomainRequest {
    std::string ParentUser;
    std::string Label;

    static constexpr auto fields() {
        using R = relocateSubdomainRequest;
        return std::tuple{requiredField("parent_user", &R::ParentUser),
                          requiredField("label", &R::Label)};
    }
};

}  // namespace

void FileManagerHandler::RelocateSubdomain(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<relocateSubdomainRequest>("Ungültige Anfrage");
    if (!request) return;
    const std::string& parent = request->ParentUser;
    const std::string& label = request->Label;
    // Both values end up as parts of directory paths, so they must match their patterns before any
    // lookup on disk is made.
    if (!patterns::matches(patterns::customerUsernamePattern(), parent) ||
        !patterns::matches(patterns::subdomainLabelPattern(), label)) {
        return ctx.envelope(400, nullptr, "invalid identifier",
                            "Ungültiger Parent-User oder Label");
    }
    // One set of directories serves both the account lookup and the relocation, so the two cannot
    // disagree about where the customers live.
    const StraySubdomainDirs dirs;
    auto account = customer::requireManagedCustomer(parent, dirs.customersBase);
    if (!account) {
        // Only a missing account gets its own wording. Every other refusal of the lookup falls
        // through to the general 400 below, which passes on the error's text.
        if (errorIs(account.error(), ErrorCode::notFound)) {
            return ctx.envelope(400, nullptr, "parent user not found",
                                "Parent-User existiert nicht");
        }
        return ctx.envelope(400, nullptr, account.error().text(),
                            "Ungültiger Parent-User oder Label");
    }
    // The first dereference unwraps the result, the second the pointer-like value it holds, so
    // this line relies on the error return above.
    auto relocation = relocateStraySubdomain(**account, label, dirs);
    if (!relocation) return answerRefusal(ctx, relocation.error());
    // The data is a variant, and the generic lambda picks the toJson overload for whichever record
    // it holds. A new alternative therefore needs its own toJson, or this line no longer compiles.
    Json data = std::visit([](const auto& record) { return toJson(record); }, relocation->data);
    ctx.envelope(200, std::move(data), nullptr, relocation->message);
}

}  // namespace tamrel::sitetools
