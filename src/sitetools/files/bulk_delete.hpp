#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::sitetools {

// How many paths of a bulk delete went and how many did not, as the route answers them.
struct BulkDeleteCount {
    int deleted = 0;
    int failed = 0;

    static constexpr auto fields() {
        using R = BulkDeleteCount;
        return std::tuple{field("deleted", &R::deleted), field("failed", &R::failed)};
    }
};

// Removes each of `paths` of `user`'s home below `webRoot` with everything under it, each
// confined as resolveCustomerPath says and opened beneath the home (a link at the end is removed
// itself). A path that leaves the home, the home itself and a failed removal are logged and
// counted as failed; a path that is not there counts as deleted.
BulkDeleteCount deleteCustomerPaths(std::string_view webRoot, const std::string& user,
                                    const std::vector<std::string>& paths);

}  // namespace tamrel::sitetools
