/*
 * Decides whether the paths of a staging request may be used, in two stages. The textual checks
 * compare a path with the home built from the user name and touch no disk; the fuller checks run
 * them first and only then hand the path to sites::checkRootInsideHome. The layout check takes
 * both paths through both stages and ends by comparing their cleaned forms in each direction.
 * Nothing is kept between calls except the compiled user name pattern.
 */
#include "staging/home/staging_checks.hpp"

#include "core/customer/customer_paths.hpp"
#include "core/customer/document_root.hpp"
#include "core/fs/clean_path.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/lifecycle/site_value_checks.hpp"

namespace tamrel::staging {

std::string stagingHome(std::string_view user) {
    return std::string(customer::fixedCustomersRoot) + "/" + std::string(user);
}

bool stagingUsernameValid(std::string_view user) {
    static const patterns::FixedPattern stagingUsername(R"(^[a-z0-9_]{1,32}$)");
    return patterns::matches(stagingUsername, user);
}

bool stagingPathValid(std::string_view user, std::string_view path) {
    // The closing slash keeps a neighbour's home out: for user "bob",
    // "/var/www/customers/bobby/staging" does not start with "/var/www/customers/bob/".
    const std::string prefix = stagingHome(user) + "/";
    if (!path.starts_with(prefix) || path.find("..") != std::string_view::npos) return false;
    // The search begins behind the prefix, so a user whose own name contains "staging" does not
    // make every path in that home pass.
    return path.substr(prefix.size()).find("staging") != std::string_view::npos;
}

bool productionRootValid(std::string_view user, std::string_view root) {
    return root.starts_with(stagingHome(user) + "/") && root.find("..") == std::string_view::npos;
}

bool pathWithin(std::string_view inner, std::string_view outer) {
    if (!inner.starts_with(outer)) return false;
    // A shared beginning is not enough: "/a/bc" starts with "/a/b", but the next character is "c",
    // not a slash. The index is in range because the sizes differ here, so `inner` is longer. An
    // `outer` that ends in a slash has matched its separator already.
    return inner.size() == outer.size() || inner[outer.size()] == '/' || outer.ends_with('/');
}

Result<void> checkStagingPathOnDisk(std::string_view user, std::string_view stagingPath) {
    if (!stagingPathValid(user, stagingPath)) return fail("invalid staging path");
    return sites::checkRootInsideHome(stagingPath, stagingHome(user), "staging_path");
}

Result<void> checkStagingLayout(std::string_view user, std::string_view stagingPath,
                                std::string_view productionRoot) {
    if (!stagingPathValid(user, stagingPath)) return fail("invalid staging path");
    if (!productionRootValid(user, productionRoot)) return fail("invalid production root");
    const std::string home = stagingHome(user);
    if (auto ok = sites::checkRootInsideHome(stagingPath, home, "staging_path"); !ok) return ok;
    if (auto ok = sites::checkRootInsideHome(productionRoot, home, "prod_doc_root"); !ok) {
        return ok;
    }
    // pathWithin compares characters only, so both paths are cleaned first; a doubled or closing
    // slash would otherwise hide that one contains the other.
    const std::string staging = fs::cleanPath(std::string(stagingPath));
    const std::string production = fs::cleanPath(std::string(productionRoot));
    // Both directions are needed: a copy at "shop/staging" inside production "shop" is caught by
    // the first call, production inside the copy by the second.
    if (pathWithin(staging, production) || pathWithin(production, staging)) {
        return failf("staging path {} and production root {} must lie apart", staging, production);
    }
    return {};
}

}  // namespace tamrel::staging
