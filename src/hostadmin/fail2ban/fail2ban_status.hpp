#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::hostadmin {

// One jail the running fail2ban reports.
struct Fail2banStatus {
    std::string Jail;
    std::int64_t TotalBanned = 0;
    // The banned addresses; null when fail2ban printed no list.
    Json CurrentIPs;
    static constexpr auto fields() {
        using R = Fail2banStatus;
        return std::tuple{field("jail", &R::Jail), field("total_banned", &R::TotalBanned),
                          field("currently_banned_ips", &R::CurrentIPs)};
    }
};

// Every jail of "fail2ban-client status", in its order, with its totals and banned addresses; a
// jail whose own status fails is left out. Fails only when fail2ban cannot be asked at all
// ("fail2ban-client status: …").
Result<std::vector<Fail2banStatus>> fail2banStatus(std::stop_token stop);

// The address to release when `jail` is 1 to 64 ASCII letters, digits, "-" and "_", and `ip` is
// one IPv4 or IPv6 address (7 to 45 hex digits, "." and ":"), in its canonical form; unset
// otherwise.
std::optional<std::string> unbanTarget(std::string_view jail, std::string_view ip);

// "fail2ban-client set <jail> unbanip <address>"; a failure reads "fail2ban-client error: " and
// what fail2ban-client said.
Result<void> unbanAddress(const std::string& jail, const std::string& address,
                          std::stop_token stop);

}  // namespace tamrel::hostadmin
