#pragma once

#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"

namespace tamrel::sitetools {

// A customer home whose owner or mode is not the one site creation gives it, and whether it was
// repaired.
struct WrongWebroot {
    std::string username;
    std::string reason;  // "Besitzer=<owner:group> Modus=<mode> (Soll: <name>:www-data 0710)"
    bool fixed = false;

    static constexpr auto fields() {
        using R = WrongWebroot;
        return std::tuple{field("username", &R::username), field("reason", &R::reason),
                          field("fixed", &R::fixed)};
    }
};

// A wrong home whose repair failed, with the text of the first failure.
struct UnrepairedWebroot {
    WrongWebroot home;
    std::string error;

    static constexpr auto fields() {
        using R = UnrepairedWebroot;
        return std::tuple{embedded(&R::home), field("error", &R::error)};
    }
};

using WebrootFinding = std::variant<WrongWebroot, UnrepairedWebroot>;

// The homes (cfg.webRoot/<name>, a directory that is no link) of the customer names among
// `usernames` whose owner or mode is not <name>:www-data 0710, in the order given; names outside
// the customer pattern and names without such a home are passed over. With `apply` each is
// repaired: an account the agent does not manage keeps its files, a missing account is made,
// the tree goes to <name>:www-data, the home gets 0710 and its logs directory is set up as site
// creation leaves it.
std::vector<WebrootFinding> checkWebroots(const Config& cfg,
                                          const std::vector<std::string>& usernames, bool apply);

}  // namespace tamrel::sitetools
