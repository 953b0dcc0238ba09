#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::roles {

// What POST /api/v1/agent/check-roles answers: whether every package of the roles is installed,
// the ones that are not and how many are.
struct RolesCheck {
    bool Ready = true;
    std::optional<std::vector<std::string>> Missing;  // unset (null) when none is missing
    std::int64_t Present = 0;

    static constexpr auto fields() {
        using R = RolesCheck;
        return std::tuple{field("ready", &R::Ready), field("missing", &R::Missing),
                          field("present", &R::Present)};
    }
};

// Asks dpkg about each package of the roles named in the comma-separated `roles` ("standalone"
// standing for every role), in the order of the role tables. A package named by several roles is
// asked about, and counted present, once per role; it is listed missing once.
RolesCheck checkRoles(std::string_view roles);

}  // namespace tamrel::roles
