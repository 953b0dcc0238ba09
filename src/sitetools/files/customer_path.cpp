#include "sitetools/files/customer_path.hpp"

#include "core/fs/clean_path.hpp"
#include "core/json/field_rules.hpp"

namespace tamrel::sitetools {

Result<std::string> confineBelowHome(std::string_view path) {
    // A path from the query string meets the rules the request binding holds a path field to: a
    // NUL would cut the name the system acts on, and an over-long name fails in the kernel.
    const FieldRules pathRules{.kind = TextKind::path};
    if (std::string broken = textRuleError("path", path, pathRules); !broken.empty()) {
        return fail(std::move(broken), ErrorCode::invalidInput);
    }
    // Joined to the home as it stands: a leading "/" belongs to the path below the home, and a
    // ".." that climbs above the home stays in the cleaned form, where it is refused.
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string cleaned = fs::cleanPath(path);
    if (cleaned == ".") return std::string();
    if (cleaned == ".." || cleaned.starts_with("../")) {
        return fail(std::string(outsideCustomerDirectory), ErrorCode::invalidInput);
    }
    return cleaned;
}

Result<CustomerPath> resolveCustomerPath(std::string_view webRoot, const std::string& user,
                                         std::string_view path, customer::MissingAccount missing) {
    auto account = customer::requireManagedCustomer(user, webRoot, missing);
    if (!account) return std::unexpected(account.error());
    auto relative = confineBelowHome(path);
    if (!relative) return std::unexpected(relative.error());
    CustomerPath out;
    out.home = fs::joinClean(fs::cleanPath(webRoot), user);
    out.account = *account ? std::move(**account)
                           : host::UserAccount{
                                 .name = user, .uid = noOwner, .gid = noOwner, .home = out.home};
    out.absolute = relative->empty() ? out.home : out.home + "/" + *relative;
    out.relative = std::move(*relative);
    return out;
}

}  // namespace tamrel::sitetools
