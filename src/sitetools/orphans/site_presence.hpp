#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::sitetools {

// Which customer names have a site on this host.
struct SitePresence {
    std::vector<std::string> present;
    std::vector<std::string> missing;

    static constexpr auto fields() {
        using R = SitePresence;
        return std::tuple{field("present", &R::present), field("missing", &R::missing)};
    }
};

// Each non-empty name in the order given: present when WEB_ROOT/<name> is a directory (a link is
// followed) and the name has an account, missing otherwise.
SitePresence checkSitePresence(std::string_view webRoot, const std::vector<std::string>& usernames);

}  // namespace tamrel::sitetools
