/*
 * Sorts customer names into present and missing by joining a directory check with an account
 * lookup, so a directory left without its account counts as missing too.
 */
#include "sitetools/orphans/site_presence.hpp"

#include <sys/stat.h>

#include "core/customer/managed_customer.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::sitetools {

SitePresence checkSitePresence(std::string_view webRoot,
                               const std::vector<std::string>& usernames) {
    SitePresence presence;
    for (const std::string& name : usernames) {
        if (name.empty()) continue;
        struct stat st {};
        const std::string home = customer::managedCustomerHome(webRoot, name);
        // The account is looked up only after the directory has been found.
        bool here = ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    host::lookupUserAccount(name).has_value();
        (here ? presence.present : presence.missing).push_back(name);
    }
    return presence;
}

}  // namespace tamrel::sitetools
