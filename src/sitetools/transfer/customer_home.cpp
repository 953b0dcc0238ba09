/*
 * Turns the user name in a request's path into an open handle on that customer's home, or answers
 * the request and returns nothing, so a caller that gets nullopt must not answer again. The name
 * passes the pattern and the account check before a path is built from it.
 */
#include "sitetools/transfer/customer_home.hpp"

#include <fcntl.h>

#include <cerrno>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/fs/sys_error.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::sitetools {

std::optional<TransferHome> openTransferHome(http::Context& ctx, MissingSiteAnswer missing) {
    std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "Ungültiger Benutzername");
        return std::nullopt;
    }
    auto managed = customer::requireManagedCustomer(user, customer::fixedCustomersRoot);
    if (!managed) {
        if (errorIs(managed.error(), ErrorCode::notFound)) {
            ctx.envelope(404, nullptr, missing.error, missing.message);
        } else {
            customer::answerCustomerRefusal(ctx, managed.error());
        }
        return std::nullopt;
    }
    std::string path = customer::managedCustomerHome(customer::fixedCustomersRoot, user);
    // The parent belongs to root, so the home itself cannot be swapped; O_NOFOLLOW all the same.
    fs::UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // No home, something that is no directory, or a link in its place counts as a missing site;
    // any other error, such as EACCES, falls through to the 500 below.
    if (!dir && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) {
        ctx.envelope(404, nullptr, missing.error, missing.message);
        return std::nullopt;
    }
    if (!dir) {
        ctx.envelope(500, nullptr, fs::sysError("open", path, errno).text(),
                     "Site konnte nicht geöffnet werden");
        return std::nullopt;
    }
    // The handle's ownership passes to the caller with the struct.
    return TransferHome{.user = std::move(user), .path = std::move(path), .dir = std::move(dir)};
}

}  // namespace tamrel::sitetools
