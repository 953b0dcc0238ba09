#pragma once

#include <string>
#include <tuple>
#include <variant>

#include "core/customer/customer_paths.hpp"
#include "core/host/user_account.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::sitetools {

// Where stray subdomain directories and the customers' homes stand, and the group the moved
// document root is served by; today's by default.
struct StraySubdomainDirs {
    std::string customersBase = customer::fixedCustomersRoot;
    std::string webGroup = "www-data";
};

// A relocation that left everything as it was, and why.
struct RelocationSkipped {
    bool relocated = false;
    std::string reason;

    static constexpr auto fields() {
        using R = RelocationSkipped;
        return std::tuple{field("relocated", &R::relocated), field("reason", &R::reason)};
    }
};

// A stray directory moved below its customer.
struct SubdomainRelocated {
    bool relocated = true;
    std::string from;
    std::string to;

    static constexpr auto fields() {
        using R = SubdomainRelocated;
        return std::tuple{field("relocated", &R::relocated), field("from", &R::from),
                          field("to", &R::to)};
    }
};

// What the route answers with 200: its message and one of the two records.
struct SubdomainRelocation {
    std::string message;
    std::variant<RelocationSkipped, SubdomainRelocated> data;
};

// Moves the root-owned directory <base>/<label> to <base>/<parent>/subdomains/<label>, the
// document root of the parent's subdomain. A label that is a Linux user, a stray entry that is
// no directory or not root's, and a target that already holds entries are skipped. The move is
// one rename, or else a copy through the checked runner (cp -a) into a directory root has just
// made beside the target, renamed into place once complete, after which the stray directory is
// removed; a copy that fails or cannot be put in place (the target filled meanwhile) is removed
// and the stray directory stays. The moved tree goes to the parent with the web group (the parent's
// group when there is none) and the target gets 0710. Refuses 500 when the parent's "subdomains"
// cannot be made or opened without following a link, and when the copy fails.
Outcome<SubdomainRelocation> relocateStraySubdomain(const host::UserAccount& parent,
                                                    const std::string& label,
                                                    const StraySubdomainDirs& dirs = {});

}  // namespace tamrel::sitetools
