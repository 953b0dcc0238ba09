/*
 * Decides whether a user name belongs to a customer account this agent may act on.
 * requireManagedCustomer looks the account up and leaves the verdict to checkManagedCustomer,
 * which judges name, existence, uid and home in that order and does no lookup itself.
 */
#include "core/customer/managed_customer.hpp"

#include <fmt/format.h>

#include "core/patterns/patterns.hpp"

namespace tamrel::customer {

namespace {

// Debian hands out uids below 100 statically to the base system (root, daemon, www-data…), and
// 65534 is nobody. Customers are made with useradd -r, so they get uids from the dynamic system
// range 100-999: the uid alone cannot tell a customer from postgres, the home does.
constexpr uid_t firstDynamicUid = 100;
constexpr uid_t nobodyUid = 65534;

// Stops at one character, so "/" stays "/".
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path;
}

}  // namespace

std::string managedCustomerHome(std::string_view webRoot, std::string_view user) {
    webRoot = withoutTrailingSlashes(webRoot);
    // With the root folder emptied, the format gives "/bob" and not "//bob".
    if (webRoot == "/") webRoot = "";
    return fmt::format("{}/{}", webRoot, user);
}

Result<void> checkManagedCustomer(const std::string& user,
                                  const std::optional<host::UserAccount>& account,
                                  std::string_view webRoot, MissingAccount missing) {
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return fail("invalid username", ErrorCode::invalidInput);
    }
    if (!account) {
        // Passes before uid and home are looked at, as there is no account to take them from.
        if (missing == MissingAccount::allow) return {};
        return fail(fmt::format("user {} does not exist", user), ErrorCode::notFound);
    }
    auto refuse = [&](std::string why) {
        return fail(
            fmt::format("user {} is not a customer account managed by this agent ({})", user, why));
    };
    if (account->uid < firstDynamicUid || account->uid == nobodyUid) {
        return refuse(fmt::format("system uid {}", account->uid));
    }
    std::string expected = managedCustomerHome(webRoot, user);
    // Beyond trailing slashes the texts must be equal: with web root "/w/", home "/w/bob/" passes
    // for bob and "/w/bob/site" does not.
    if (withoutTrailingSlashes(account->home) != expected) {
        return refuse(fmt::format("home {} is not {}", account->home, expected));
    }
    return {};
}

Result<std::optional<host::UserAccount>> requireManagedCustomer(const std::string& user,
                                                                std::string_view webRoot,
                                                                MissingAccount missing) {
    std::optional<host::UserAccount> account;
    // A name outside the pattern is not looked up; `account` stays empty and checkManagedCustomer
    // refuses the name before it considers a missing account.
    if (patterns::matches(patterns::customerUsernamePattern(), user)) {
        auto found = host::lookupUserAccount(user);
        if (found) {
            account = std::move(*found);
        } else if (!errorIs(found.error(), ErrorCode::notFound)) {
            return std::unexpected(found.error());
        }
    }
    if (auto ok = checkManagedCustomer(user, account, webRoot, missing); !ok) {
        return std::unexpected(ok.error());
    }
    return account;
}

}  // namespace tamrel::customer
